// The route table, assembled in the one place that sees every subsystem's handlers.
#include "api/ping_route.h"
#include "api/route_table.h"
#include "api/shell_routes.h"
#include "api/state_routes.h"
#include "cloud/albums.h"
#include "cloud/pairing.h"
#include "cloud/sign_in.h"
#include "core/engine.h"
#include "sources/folder_upload.h"
#include "sources/multipart_upload.h"
#include "sources/watch_routes.h"
#include "update/update_routes.h"

namespace zn {

// Builds the local API's route table around this engine. Every bound handler refers back to the
// engine, so the engine must outlive the table and the server serving it.
RouteTable Engine::Handler() {
  // csrfToken becomes the session token that the guard compares with X-ZN-Token on every guarded
  // route.
  RouteTable table(csrfToken);
  // Turns a free handler that takes the engine into a RouteHandler by capturing this, so each
  // subsystem's handlers stay plain functions.
  auto bind = [this](void (*handler)(Engine&, const ApiRequest&, httplib::Response&)) {
    return [this, handler](const ApiRequest& req, httplib::Response& res) { handler(*this, req, res); };
  };
  // Ping and auth-wakeup are the only unguarded routes here, and ping is added unbound because it
  // needs no engine. Paths match exactly, so a trailing slash falls through to the page files.
  table.add("/api/desktop/ping", false, handlePing);
  table.add("/api/desktop/prefs", true, bind(handlePrefs));
  table.add("/api/desktop/copy-text", true, bind(handleCopyText));
  table.add("/api/desktop/state", true, bind(handleState));
  table.add("/api/desktop/auth-wakeup", false, bind(handleAuthWakeup));
  table.add("/api/desktop/pair-init", true, bind(handlePairInit));
  table.add("/api/desktop/magic-link", true, bind(handleMagicLink));
  table.add("/api/desktop/pair-poll", true, bind(handlePairPoll));
  table.add("/api/desktop/login", true, bind(handleLogin));
  table.add("/api/desktop/logout", true, bind(handleLogout));
  table.add("/api/desktop/status", true, bind(handleStatus));
  table.add("/api/desktop/create-album", true, bind(handleCreateAlbum));
  table.add("/api/desktop/set-target", true, bind(handleSetTarget));
  table.add("/api/desktop/watch-folder", true, bind(handleWatchFolder));
  table.add("/api/desktop/stop-watch", true, bind(handleStopWatch));
  table.add("/api/desktop/upload-folder", true, bind(handleUploadFolder));
  table.add("/api/desktop/upload-multipart", true, bind(handleUploadMultipart));
  table.add("/api/desktop/pick-frame", true, bind(handlePickFrame));
  table.add("/api/desktop/open-url", true, bind(handleOpenURL));
  table.add("/api/desktop/check-update", true, bind(handleCheckUpdate));
  table.add("/api/desktop/apply-update", true, bind(handleApplyUpdate));
  return table;
}

}  // namespace zn
