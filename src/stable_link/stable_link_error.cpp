/*
 * Builds the five link-service failures and their display texts; boost::system::result calls
 * throw_exception_from_error when value() is read from a failed result.
 */
#include "stable_link/stable_link_error.hpp"

#include <stdexcept>
#include <utility>

namespace vt::stable_link {

using Kind = StableLinkError::Kind;

// Only HttpStatus carries a status, and only Rejected and Unreachable carry a detail; the others
// leave status 0 and detail empty.
StableLinkError invalid_target_error() { return {Kind::InvalidTarget, 0, {}}; }
StableLinkError http_status_error(std::uint16_t status) { return {Kind::HttpStatus, status, {}}; }
StableLinkError bad_response_error() { return {Kind::BadResponse, 0, {}}; }
StableLinkError rejected_error(std::string service_text) { return {Kind::Rejected, 0, std::move(service_text)}; }
StableLinkError unreachable_error(std::string client_text) { return {Kind::Unreachable, 0, std::move(client_text)}; }

std::string stable_link_error_text(StableLinkError const& error) {
  switch (error.kind) {
    case Kind::InvalidTarget:
      return "固定入口生成失败：隧道地址无效";
    case Kind::HttpStatus:
      return "固定入口服务返回错误（HTTP " + std::to_string(error.status) + "）";
    case Kind::BadResponse:
      return "固定入口服务响应异常";
    case Kind::Rejected:
      return "固定入口服务拒绝了这次请求：" + error.detail;
    case Kind::Unreachable:
      return "无法连接固定入口服务：" + error.detail;
  }
  // Reached only for a kind value outside the five enumerators, which gets the bad-response text.
  return "固定入口服务响应异常";
}

void throw_exception_from_error(StableLinkError const& error, boost::source_location const&) {
  throw std::runtime_error(stable_link_error_text(error));
}

}  // namespace vt::stable_link
