// The records the save loop writes, one per generation number. Their sizes
// vary with the number, so that a file holding a mix of two generations, or a
// cut one, can never equal either.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/settings.hpp"
#include "webhost/cookies/cookie_store.hpp"

namespace crash {

inline rolodeck::settings::PersistedSettings settings_for(std::uint64_t gen) {
  rolodeck::settings::PersistedSettings s;
  s.opacity = 0.35 + static_cast<double>(gen % 60) / 100.0;
  s.always_on_top = gen % 2 == 1;
  s.start_minimised = gen % 3 == 1;
  s.window_bounds = nlohmann::json{{"x", gen % 500}, {"y", gen % 300}, {"width", 800 + gen % 700}, {"height", 600}};
  s.extra["generation"] = gen;
  s.extra["icloudHost"] = gen % 4 == 0 ? "www.icloud.com.cn" : "www.icloud.com";
  s.extra["notes"] = std::string(gen % 97 * 13, static_cast<char>('a' + gen % 26));
  return s;
}

inline std::vector<rolodeck::cookies::StoredCookie> cookies_for(std::uint64_t gen) {
  std::vector<rolodeck::cookies::StoredCookie> out;
  for (std::uint64_t i = 0; i <= gen % 7; ++i) {
    rolodeck::cookies::StoredCookie c;
    c.url = "https://www.icloud.com/";
    c.name = "X-APPLE-WEBAUTH-" + std::to_string(i);
    c.value = "g" + std::to_string(gen) + ":" + std::string((gen * 31 + i) % 400, 'v');
    c.domain = ".icloud.com";
    c.path = "/";
    c.http_only = i % 2 == 0;
    c.expiration_date = 1781000000 + static_cast<std::int64_t>(gen);
    c.same_site = "no_restriction";
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace crash
