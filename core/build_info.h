/*
 * Fixes the engine's version, application name, platform strings and default server addresses at
 * compile time. The OS and architecture names come from preprocessor tests on compiler-defined
 * macros.
 */
#pragma once
// Constants fixed for one build of the engine.
#include <string_view>

namespace zn {

inline constexpr std::string_view kEngineVersion = "1.5.3";
inline constexpr std::string_view kAppName = "ZentaloDesktop";

#if defined(_WIN32)
#define ZN_OS_NAME "windows"
#elif defined(__APPLE__)
#define ZN_OS_NAME "darwin"
#else
#define ZN_OS_NAME "linux"
#endif

#if defined(__x86_64__) || defined(_M_X64)
#define ZN_ARCH_NAME "amd64"
#elif defined(__aarch64__) || defined(_M_ARM64)
#define ZN_ARCH_NAME "arm64"
#elif defined(__i386__) || defined(_M_IX86)
#define ZN_ARCH_NAME "386"
#else
#define ZN_ARCH_NAME "unknown"
#endif

inline constexpr std::string_view kOsName = ZN_OS_NAME;
inline constexpr std::string_view kArchName = ZN_ARCH_NAME;
// Adjacent string literals merge, so a 64-bit x86 Linux build reads "linux-amd64". A target that
// none of the tests match ends in "unknown".
inline constexpr std::string_view kPlatformKey = ZN_OS_NAME "-" ZN_ARCH_NAME;

inline constexpr std::string_view kDefaultGalleryOrigin = ZN_GALLERY_ORIGIN;
inline constexpr std::string_view kDefaultQrOrigin = ZN_QR_ORIGIN;
inline constexpr std::string_view kDefaultUpdateManifestURL = ZN_SITE_ORIGIN "/download/files/latest.json";
// The site's download folder: update installers are accepted from there alone.
inline constexpr std::string_view kSiteDownloadPrefix = ZN_SITE_ORIGIN "/download/files/";

}  // namespace zn
