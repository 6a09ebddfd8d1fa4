/*
 * Builds a throwaway PKI with the openssl command-line tool. It writes one config file whose
 * sections define the CA extensions and the leaf extensions, then creates two self-signed CAs.
 * Finally it issues three leaf certificates, each through a request followed by signing with its
 * CA. The CAs must exist before the leaves, and the && chain stops at the first failing command.
 */
#include "fakes/fake_link_service.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

namespace vt::test {

namespace {

constexpr char const* kConfig = R"([req]
distinguished_name = dn
prompt = no
x509_extensions = ca_ext
[dn]
CN = Vantorel Test CA
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[localhost]
basicConstraints = CA:FALSE
keyUsage = digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1
[other]
basicConstraints = CA:FALSE
keyUsage = digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:other.invalid
)";

// P-256 keys written unencrypted (-nodes), so the service can load them without a passphrase.
constexpr char const* kEcKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

// Runs one openssl command inside `dir`; its chatter goes nowhere.
bool openssl(std::filesystem::path const& dir, std::string const& args) {
  // system() returns 0 only when the shell, and so the last openssl command, succeeded.
  std::string const command = "cd '" + dir.string() + "' && openssl " + args + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

bool make_ca(std::filesystem::path const& dir, std::string const& name) {
  return openssl(dir, std::string("req -x509 ") + kEcKey + " -days 2 -config test.cnf -keyout " + name +
                          ".key -out " + name + ".pem");
}

// The leaf's CN is the section name, and its extensions come from that config section. Distinct
// serials (2, 3, 4) keep certificates from the same CA from sharing an issuer and serial pair.
bool make_leaf(std::filesystem::path const& dir, std::string const& name, std::string const& ca,
               std::string const& section, int serial) {
  return openssl(dir, std::string("req -new ") + kEcKey + " -config test.cnf -subj /CN=" + section + " -keyout " +
                          name + ".key -out " + name + ".csr") &&
         openssl(dir, "x509 -req -days 2 -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca +
                          ".key -set_serial " + std::to_string(serial) + " -extfile test.cnf -extensions " +
                          section + " -out " + name + ".pem");
}

}  // namespace

bool make_test_certificates(std::filesystem::path const& dir) {
  std::ofstream(dir / "test.cnf") << kConfig;
  return make_ca(dir, "ca") && make_ca(dir, "stranger-ca") && make_leaf(dir, "server", "ca", "localhost", 2) &&
         make_leaf(dir, "other-host", "ca", "other", 3) && make_leaf(dir, "untrusted", "stranger-ca", "localhost", 4);
}

}  // namespace vt::test
