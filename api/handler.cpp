// The route table, assembled in the one place that sees every subsystem's handlers.
#include "api/ping_route.h"
#include "api/route_table.h"
#include "core/engine.h"

namespace zn {

RouteTable Engine::Handler() {
  RouteTable table(csrfToken);
  table.add("/api/desktop/ping", false, handlePing);
  return table;
}

}  // namespace zn
