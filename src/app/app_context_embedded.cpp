/*
 * Binds app_config to the generated embedded page table.
 */
#include "app/app_context.hpp"
#include "app/front_end_assets.hpp"

namespace vt::app {

desktop::AppConfig build_app_context() { return app_config(front_end_assets()); }

}  // namespace vt::app
