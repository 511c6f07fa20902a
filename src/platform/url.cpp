#include "platform/url.h"

#include <curl/curl.h>
#include <strings.h>

#include <memory>

#include "platform/c_handle.h"

namespace quill {
namespace {

using CurlText = CHandle<char, curl_free>;

CurlText part(CURLU* handle, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(handle, which, &value, 0) != CURLUE_OK) return nullptr;
  return CurlText(value);
}

}  // namespace

std::optional<BaseUrl> BaseUrl::parse(std::string_view text) {
  std::string withSlash(text);
  if (withSlash.find('\0') != std::string::npos) return std::nullopt;
  if (withSlash.empty() || withSlash.back() != '/') withSlash += '/';
  // curl forgives "http:///host"; a base is written with exactly two slashes before its host.
  const std::size_t authority = withSlash.find("://");
  if (authority == std::string::npos || withSlash[authority + 3] == '/') return std::nullopt;

  CHandle<CURLU, curl_url_cleanup> handle(curl_url());
  if (!handle) throw std::bad_alloc();
  // Without a guessing flag curl insists on an explicit scheme, which is what we want.
  if (curl_url_set(handle.get(), CURLUPART_URL, withSlash.c_str(), 0) != CURLUE_OK) return std::nullopt;
  const CurlText scheme = part(handle.get(), CURLUPART_SCHEME);
  const CurlText host = part(handle.get(), CURLUPART_HOST);
  if (!scheme || !host || host.get()[0] == '\0') return std::nullopt;
  if (strcasecmp(scheme.get(), "http") != 0 && strcasecmp(scheme.get(), "https") != 0) return std::nullopt;
  // Query or fragment would end up in the middle of every URL built from the base.
  if (part(handle.get(), CURLUPART_QUERY) || part(handle.get(), CURLUPART_FRAGMENT)) return std::nullopt;
  return BaseUrl(std::move(withSlash));
}

}  // namespace quill
