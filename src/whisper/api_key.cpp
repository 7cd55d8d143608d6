// The stored API key and the swap of the engine that a new key builds.
#include "lib/log.hpp"
#include "platform/json/json.hpp"
#include "settings/config_store.hpp"
#include "whisper/groq_engine.hpp"

namespace vq::whisper {

std::optional<std::string> load_api_key() {
  auto stored = settings::config_get("api_key");
  if (!stored || !stored->is_string()) return std::nullopt;
  return stored->get<std::string>();
}

Status set_api_key(Guarded<std::optional<GroqEngine>>& engine_group, std::string_view key, std::string api_base) {
  auto engine = GroqEngine::create(key, std::move(api_base));
  if (!engine) return fail(std::move(engine.error()));
  // Stored exactly as typed; the engine trims it again whenever it is built from the store.
  if (auto stored = settings::config_set("api_key", json::Json(std::string(key))); !stored) return stored;
  {
    auto group = engine_group.lock();
    group->reset();
    *group = std::move(*engine);
  }
  VQ_INFO(log::kApp, "API key saved and engine initialized");
  return {};
}

}  // namespace vq::whisper
