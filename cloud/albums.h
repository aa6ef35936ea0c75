#pragma once
// The studio's live albums: listing them, creating one in the studio's own
// storage, and choosing the camera target that camera and watched-folder photos go to.
#include <nlohmann/json.hpp>

#include <string>

#include "api/route_table.h"

namespace zn {

class Engine;

// "gdrive" when the status answer's cloud object reports Google Drive connected,
// else "dropbox" when Dropbox is, else empty.
std::string preferredCloudOf(const nlohmann::json& cloud);

// The provider of a new album: the page's choice when it names a storage the
// service knows, else the storage the account has connected, Google Drive by default.
std::string albumProvider(const nlohmann::json& request, const std::string& preferredCloud);

void handleStatus(Engine& engine, const ApiRequest& req, httplib::Response& res);
void handleCreateAlbum(Engine& engine, const ApiRequest& req, httplib::Response& res);
void handleSetTarget(Engine& engine, const ApiRequest& req, httplib::Response& res);

}  // namespace zn
