/*
 * Builds the HTML of the sign-in approval page and of an album gallery as plain strings. Both
 * pages start with head(), which picks the document language and inlines one shared stylesheet.
 * signInPageHtml picks English or Thai texts through wordsFor and shows only a notice for an
 * unknown pairing. Otherwise it adds the pairing details, an approve button and a script whose
 * settings arrive as JSON made safe by scriptJson. Values from the page or photo data pass through
 * htmlEscape, or through scriptJson inside the script, while the fixed texts are inserted as they
 * stand.
 */
#include "tools/fakecloud/web_pages.h"

#include <nlohmann/json.hpp>

#include "tools/fakecloud/text_util.h"

namespace zn::fake {
namespace {

// The .dark rules apply only when the body carries the dark class, which signInPageHtml sets for
// theme "dark".
constexpr const char* kStyle = R"(
body{font-family:system-ui,sans-serif;margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:#f4f5f7;color:#1c1e21}
body.dark{background:#15171a;color:#e8eaed}
main{max-width:28rem;padding:2rem;border-radius:12px;background:#fff;box-shadow:0 2px 12px #0002}
body.dark main{background:#23262b}
button{font:inherit;padding:.7rem 1.4rem;border:0;border-radius:8px;background:#2f6fed;color:#fff;cursor:pointer}
button:disabled{opacity:.5;cursor:default}
.muted{opacity:.7;font-size:.9rem}.code{font-family:monospace;font-size:1.3rem;letter-spacing:.2em}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(12rem,1fr));gap:.5rem;padding:1rem}
.grid img{width:100%;border-radius:6px}
)";

// One language's fixed texts for the sign-in page; the pointers refer to string literals held by
// the two statics in wordsFor.
struct Words {
  const char* title;
  const char* registerTitle;
  const char* ask;
  const char* approve;
  const char* done;
  const char* unknown;
  const char* failed;
};

// Any lang other than exactly "th" gets English, so an empty or unknown code such as "de" yields
// the English texts.
const Words& wordsFor(const std::string& lang) {
  static const Words en{"Sign in to Zentalo Desktop", "Create your Zentalo account",
                        "Allow this computer to upload photos to your studio?", "Approve",
                        "Approved. You can close this tab and return to Zentalo Desktop.",
                        "This sign-in link is not valid or has expired.", "Approval failed, please try again."};
  static const Words th{"เข้าสู่ระบบ Zentalo Desktop", "สร้างบัญชี Zentalo",
                        "อนุญาตให้คอมพิวเตอร์เครื่องนี้อัปโหลดรูปเข้าสตูดิโอของคุณหรือไม่", "อนุมัติ",
                        "อนุมัติแล้ว ปิดแท็บนี้แล้วกลับไปที่ Zentalo Desktop ได้เลย",
                        "ลิงก์เข้าสู่ระบบนี้ไม่ถูกต้องหรือหมดอายุแล้ว", "อนุมัติไม่สำเร็จ กรุณาลองอีกครั้ง"};
  return lang == "th" ? th : en;
}

// JSON for a <script> block: "<" is escaped so no value can end the block.
std::string scriptJson(const nlohmann::json& value) {
  std::string out;
  // dump(-1) writes compact JSON; error_handler_t::replace turns invalid UTF-8 in a value into
  // U+FFFD instead of throwing.
  for (char c : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Approving marks the pairing approved here, then wakes the engine on its loopback port so it
// polls at once instead of at its next tick. The wake-up answers without CORS headers, which
// no-cors tolerates: only the request matters.
constexpr const char* kApproveScript = R"(
const btn = document.getElementById('approve'), msg = document.getElementById('msg');
btn.addEventListener('click', async () => {
  btn.disabled = true;
  let ok = false;
  try {
    const r = await fetch('/desktop-login/approve', {method: 'POST',
      headers: {'Content-Type': 'application/json'}, body: JSON.stringify({pairKey: cfg.pairKey})});
    ok = (await r.json()).ok === true;
  } catch (e) {}
  if (!ok) { msg.textContent = cfg.failed; btn.disabled = false; return; }
  if (cfg.lp > 0 && cfg.ln) {
    try {
      await fetch('http://127.0.0.1:' + cfg.lp + '/api/desktop/auth-wakeup?n=' + encodeURIComponent(cfg.ln),
                  {mode: 'no-cors', cache: 'no-store'});
    } catch (e) {}
  }
  btn.hidden = true;
  msg.textContent = cfg.done;
});
)";

// The lang attribute is held to "th" or "en" by the same rule as wordsFor.
std::string head(const std::string& lang, const std::string& title) {
  return "<!doctype html>\n<html lang=\"" + htmlEscape(lang == "th" ? "th" : "en") +
         "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width\"><title>" +
         htmlEscape(title) + "</title><style>" + kStyle + "</style></head>\n";
}

// An empty deviceName falls back to a fixed label, and the provider part appears only when set;
// studioName and code are shown even when empty.
std::string pairingDetails(const SignInPage& page, const Words& w) {
  std::string html = "<p>" + std::string(w.ask) + "</p>";
  html += "<p><strong>" + htmlEscape(page.deviceName.empty() ? "Zentalo Desktop" : page.deviceName) + "</strong></p>";
  html += "<p class=\"muted\">" + htmlEscape(page.studioName) + " &middot; <span class=\"code\">" +
          htmlEscape(page.code) + "</span>";
  if (!page.provider.empty()) html += " &middot; " + htmlEscape(page.provider);
  html += "</p>";
  return html;
}

}  // namespace

std::string signInPageHtml(const SignInPage& page) {
  const Words& w = wordsFor(page.lang);
  // registering changes only the heading; the rest of the page is the same.
  const std::string title = page.registering ? w.registerTitle : w.title;
  std::string html = head(page.lang, title);
  // Any theme other than "dark" gets class light, which has no rules of its own, so the default
  // colours show.
  html += std::string("<body class=\"") + (page.theme == "dark" ? "dark" : "light") + "\"><main><h1>" +
          htmlEscape(title) + "</h1>";
  // An unknown pair key ends the page here: no details, no button and no script, so nothing can be
  // approved from it.
  if (!page.known) return html + "<p>" + w.unknown + "</p></main></body></html>\n";
  html += pairingDetails(page, w);
  // An already approved pairing gets a hidden button and the done message, so a reload shows the
  // finished state.
  html += std::string("<button id=\"approve\"") + (page.approved ? " hidden" : "") + ">" + w.approve +
          "</button><p id=\"msg\">" + (page.approved ? w.done : "") + "</p></main>";
  // The script posts pairKey to the approve route and skips the loopback wake-up when lp is 0 or
  // ln is empty.
  nlohmann::json cfg = {{"pairKey", page.pairKey}, {"lp", page.loopbackPort}, {"ln", page.nonce},
                        {"done", w.done},          {"failed", w.failed}};
  html += "<script>const cfg = " + scriptJson(cfg) + ";" + kApproveScript + "</script></body></html>\n";
  return html;
}

std::string galleryHtml(const std::string& title, const std::vector<GalleryPhoto>& photos) {
  // The inline display:block overrides the flex centring the shared stylesheet puts on body, so
  // the grid spans the page.
  std::string html = head("en", title) + "<body style=\"display:block\"><h1 style=\"padding:0 1rem\">" +
                     htmlEscape(title) + "</h1>";
  // An empty list still emits the empty grid container after the notice.
  if (photos.empty()) html += "<p style=\"padding:0 1rem\">No photos yet.</p>";
  html += "<div class=\"grid\">";
  for (const auto& p : photos)
    html += "<a href=\"" + htmlEscape(p.url) + "\"><img loading=\"lazy\" src=\"" + htmlEscape(p.url) + "\" alt=\"" +
            htmlEscape(p.fileName) + "\"></a>";
  return html + "</div></body></html>\n";
}

}  // namespace zn::fake
