/*
 * End-to-end tests of the multipart upload route. A libcurl MIME client posts forms to a served
 * engine in the same process, and each test checks the JSON answer, the queued jobs and the
 * staging folder. Large file parts are generated on the fly from a byte pattern that depends only
 * on the offset, so the staged copy can be checked anywhere. Chunked posts carry no Content-Length
 * and so take the spooled path; posts with a small declared length take the in-memory one.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "tests/support/served_engine.h"
#include "tests/support/temp_dir.h"

namespace zn {
namespace {

using nlohmann::json;
using test::ServedEngine;
using test::TempDir;

struct Part {
  std::string name;
  std::string data;
  std::optional<std::string> fileName;  // set: a file part
};

// A file part whose bytes are made as libcurl asks for them, so no test file is needed.
struct GeneratedFile {
  std::string name;
  curl_off_t size = 0;
  curl_off_t abortAt = -1;  // the client gives up here; -1: never
  // The read position, moved forward by readGenerated and reset by seekGenerated.
  curl_off_t offset = 0;
};

// For example, at 12345: 12345 × 131 = 1617195, shifted right by 8 gives 6317, and the char keeps
// its low byte, 173.
char patternByte(curl_off_t at) { return static_cast<char>((at * 131) >> 8); }

size_t readGenerated(char* buf, size_t size, size_t n, void* arg) {
  auto* g = static_cast<GeneratedFile*>(arg);
  // Once the abort point is reached, libcurl is told to abort the transfer, so the server sees a
  // body cut short.
  if (g->abortAt >= 0 && g->offset >= g->abortAt) return CURL_READFUNC_ABORT;
  // Each call fills at most a buffer's worth and never goes past size. At the end count is 0,
  // which tells libcurl the part is complete.
  const size_t count = static_cast<size_t>(std::min<curl_off_t>(static_cast<curl_off_t>(size * n), g->size - g->offset));
  for (size_t i = 0; i < count; ++i) buf[i] = patternByte(g->offset + static_cast<curl_off_t>(i));
  g->offset += static_cast<curl_off_t>(count);
  return count;
}

int seekGenerated(void* arg, curl_off_t offset, int origin) {
  // Only absolute seeks are honored; any other origin tells libcurl the data cannot be seeked.
  if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  static_cast<GeneratedFile*>(arg)->offset = offset;
  return CURL_SEEKFUNC_OK;
}

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

struct FormAnswer {
  long status = 0;
  json body;
};

// Posts a form built with libcurl's MIME API, as a browser's FormData would be sent.
FormAnswer postForm(ServedEngine& served, const std::vector<Part>& parts, GeneratedFile* big = nullptr,
                    bool chunked = false) {
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  std::unique_ptr<curl_mime, void (*)(curl_mime*)> mime(curl_mime_init(curl.get()), curl_mime_free);
  for (const Part& p : parts) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_name(part, p.name.c_str());
    curl_mime_data(part, p.data.data(), p.data.size());
    if (p.fileName) curl_mime_filename(part, p.fileName->c_str());
  }
  if (big) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_name(part, "file");
    curl_mime_filename(part, big->name.c_str());
    curl_mime_data_cb(part, big->size, readGenerated, seekGenerated, nullptr, big);
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(served.port()) + "/api/desktop/upload-multipart";
  const std::string tokenHeader = "X-ZN-Token: " + served.token();
  curl_slist* headers = curl_slist_append(nullptr, tokenHeader.c_str());
  // With this header libcurl sends the body in chunks without a Content-Length, so the engine
  // cannot keep the file in memory.
  if (chunked) headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
  std::string body;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, mime.get());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  FormAnswer answer;
  // When the transfer fails, status stays 0 and body stays null.
  if (curl_easy_perform(curl.get()) == CURLE_OK) {
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    // Parsed without exceptions: a body that is not JSON gives a discarded value, which no
    // expected object equals.
    answer.body = json::parse(body, nullptr, false);
  }
  curl_slist_free_all(headers);
  return answer;
}

std::vector<std::string> spoolFiles(const std::string& dataDir) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(dataDir + "/staging")) {
    if (e.path().filename().string().starts_with("zn_upload_")) found.push_back(e.path().string());
  }
  return found;
}

const std::string kPhoto = "\xFF\xD8\xFF\xE1 a dropped photo \xFF\xD9";

TEST(Multipart, JobFollowsTheFormFields) {
  TempDir data;
  ServedEngine served(data.path(), {});
  struct Case {
    std::optional<std::string> resize2K;  // nullopt: no such field
    std::string product;
    bool chunked;  // no declared length: the file part is spooled
    bool wantResize, wantFrame;
  };
  // Only exactly "0" turns resizing off, so "true", an empty value and a missing field all expect
  // it on. A frame is expected only for qr.
  for (const Case& c : std::vector<Case>{{"0", "qr", false, false, true},
                                         {"1", "gallery", false, true, false},
                                         {"true", "qr", true, true, true},
                                         {std::nullopt, "gallery", false, true, false},
                                         {"", "gallery", true, true, false}}) {
    SCOPED_TRACE(c.resize2K.value_or("(missing)") + " " + c.product + (c.chunked ? " chunked" : ""));
    // The Windows path with backslashes must reduce to its last element, which becomes the job's
    // FileName.
    std::vector<Part> parts = {{"albumId", "อัลบั้ม 1&2", std::nullopt},
                               {"product", c.product, std::nullopt},
                               {"file", kPhoto, "C:\\Users\\studio\\Desktop\\ภาพ 01.JPG"}};
    if (c.resize2K) parts.push_back({"resize2K", *c.resize2K, std::nullopt});
    FormAnswer a = postForm(served, parts, nullptr, c.chunked);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, (json{{"ok", true}}));
    const std::vector<UploadJob> jobs = served.jobs();
    ASSERT_FALSE(jobs.empty());
    const UploadJob& job = jobs.back();
    EXPECT_EQ(job.Product, c.product);
    EXPECT_EQ(job.AlbumID, "อัลบั้ม 1&2");
    EXPECT_EQ(job.FileName, "ภาพ 01.JPG");
    EXPECT_EQ(job.Resize2K, c.wantResize);
    EXPECT_EQ(job.ApplyFrame, c.wantFrame);
    EXPECT_TRUE(job.StagedPath.ends_with(".jpg"));
    EXPECT_EQ(test::readFile(job.StagedPath), kPhoto);
  }
  // Whether each file was kept in memory or spooled, no temporary file is left once its job is
  // queued.
  EXPECT_TRUE(spoolFiles(data.path()).empty());
}

TEST(Multipart, FormWithoutAFilePartIsRefused) {
  TempDir data;
  ServedEngine served(data.path(), {});
  // Each form lacks a usable file part: there is no file at all, a file field sent without a file
  // name, or a file under another field name.
  for (const auto& [name, parts] : std::vector<std::pair<std::string, std::vector<Part>>>{
           {"fields only", {{"albumId", "a", std::nullopt}, {"product", "qr", std::nullopt}}},
           {"file sent as a text field", {{"file", kPhoto, std::nullopt}}},
           {"file under another name", {{"photo", kPhoto, "x.jpg"}}},
       }) {
    SCOPED_TRACE(name);
    FormAnswer a = postForm(served, parts);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body["ok"], false);
    EXPECT_FALSE(a.body["error"].get<std::string>().empty());
  }
  // A post that is not multipart is refused with 400 before any part is read.
  auto notAForm = served.post("/api/desktop/upload-multipart", {{"file", "x"}});
  EXPECT_EQ(notAForm.first, 400);
  EXPECT_EQ(notAForm.second["ok"], false);
  EXPECT_TRUE(served.jobs().empty());
}

TEST(Multipart, PhotoThatCannotBeStagedIsNotReportedAsQueued) {
  TempDir data;
  ServedEngine served(data.path(), {});
  const std::string staging = data.path() + "/staging";
  // Moving the staging folder away and putting a plain file at its path makes both the spool
  // file's open and the engine's staging fail.
  std::filesystem::rename(staging, staging + ".away");
  test::writeFile(staging, "");
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "spooled" : "in memory");
    FormAnswer a = postForm(served, {{"product", "gallery", std::nullopt}, {"file", kPhoto, "a.jpg"}}, nullptr, chunked);
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body["ok"], false);
    EXPECT_NE(a.body["error"].get<std::string>().find("staging"), std::string::npos) << a.body;
  }
  EXPECT_TRUE(served.jobs().empty());
}

int64_t statusKiB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + ":")) return std::stoll(line.substr(key.size() + 1));
  }
  return -1;
}

// Linux lets a process restart its own peak resident memory count.
bool resetPeakMemory() {
  std::ofstream f("/proc/self/clear_refs");
  // Writing 5 resets the peak resident set size that the kernel reports as VmHWM.
  f << "5";
  f.flush();
  // Returns false when the kernel refuses the write; the memory bound is then not checked.
  return f.good();
}

// The peak resident memory of this process (engine and client both live here) may
// grow by the form's in-memory allowance at most, however large the upload.
TEST(Multipart, LargeUploadIsSpooledWithinTheMemoryBound) {
  TempDir data;
  ServedEngine served(data.path(), {});

  // A client that gives up half way leaves no temporary file behind.
  GeneratedFile cut{"cut.jpg", 256 << 20, 100 << 20};
  (void)postForm(served, {{"product", "gallery", std::nullopt}}, &cut);
  // The declared body is larger than the memory limit, so the file part is spooled, and 100 MiB of
  // its 256 MiB are sent before the abort. The server can still be reading when the client gives
  // up, so the test waits up to 10 seconds for the spool file to go.
  EXPECT_TRUE(test::waitUntil([&] { return spoolFiles(data.path()).empty(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(served.jobs().empty());

  const bool peakReset = resetPeakMemory();
  const int64_t before = statusKiB("VmHWM");
  GeneratedFile big{"big.jpg", curl_off_t(1) << 30};
  FormAnswer a = postForm(served, {{"albumId", "alb", std::nullopt}, {"product", "qr", std::nullopt}}, &big);
  const int64_t growthKiB = statusKiB("VmHWM") - before;
  std::printf("peak resident memory grew by %lld KiB during the 1 GiB upload\n", static_cast<long long>(growthKiB));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, (json{{"ok", true}}));
  if (peakReset) {
    // 80 MiB: the 64 MiB form allowance plus 16 MiB for everything else in the process.
    EXPECT_LE(growthKiB, (64 + 16) * 1024);
  }

  const std::vector<UploadJob> jobs = served.jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].FileName, "big.jpg");
  EXPECT_EQ(std::filesystem::file_size(jobs[0].StagedPath), uintmax_t(1) << 30);
  std::ifstream staged(jobs[0].StagedPath, std::ios::binary);
  // The first byte, one byte inside and the last byte of the 1 GiB file are checked against the
  // pattern.
  for (curl_off_t at : {curl_off_t(0), curl_off_t(12345), (curl_off_t(1) << 30) - 1}) {
    staged.seekg(at);
    EXPECT_EQ(staged.get(), static_cast<unsigned char>(patternByte(at))) << at;
  }
  EXPECT_TRUE(spoolFiles(data.path()).empty());
}

}  // namespace
}  // namespace zn
