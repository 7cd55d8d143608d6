// The Secret Service store over libsecret. Every call is synchronous; libsecret keeps one
// connection to the session bus for the process.
#include <libsecret/secret.h>

#include <fmt/format.h>

#include "lib/c_handle.hpp"
#include "lib/identity.hpp"
#include "platform/secrets/secrets.hpp"

namespace vq::secrets {

namespace {

// Built once on first call. Items are matched only by the single string attribute "key" under this
// schema name, and the entry with a null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      identity::kSecretSchema,
      SECRET_SCHEMA_NONE,
      {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &kSchema;
}

using Error = UniqueCPtr<GError, g_error_free>;

// A missing message counts as not mentioning the word.
bool mentions(const GError* error, std::string_view word) {
  return error->message && std::string_view(error->message).find(word) != std::string_view::npos;
}

// libsecret's own texts name D-Bus internals; say instead what the user has to put right.
std::string explain(const GError* error) {
  // The first matching branch wins; for example, a message naming org.freedesktop.secrets is
  // reported as a missing service before the "D-Bus" test is reached, and the raw libsecret text
  // follows in parentheses.
  std::string detail = error && error->message ? error->message : "unknown error";
  std::string what;
  if (!error) {
    what = "the keyring answered with an unknown error";
  } else if ((error->domain == G_DBUS_ERROR &&
              (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER)) ||
             mentions(error, "org.freedesktop.secrets")) {
    what = "no keyring service (Secret Service, e.g. gnome-keyring) is running";
  } else if (error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR ||
             (error->domain == G_DBUS_ERROR && error->code == G_DBUS_ERROR_NO_SERVER) || mentions(error, "D-Bus")) {
    what = "no D-Bus session bus is available to reach the keyring";
  } else if ((error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) || mentions(error, "locked")) {
    what = "the keyring is locked; unlock it and try again";
  } else {
    what = "the keyring refused the request";
  }
  return fmt::format("{} ({})", what, detail);
}

class SecretServiceStore : public Store {
 public:
  Status store(std::string_view key, std::string_view value) override {
    // libsecret takes NUL-terminated C strings, and a string_view need not end in one, so both are
    // copied.
    std::string k(key), v(value);
    std::string label = fmt::format("VelquorAI {}", key);
    Error error;
    // The item goes into the default collection with this label, and the variadic attribute list
    // ends with nullptr.
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v.c_str(), nullptr,
                                             out_ptr(error), "key", k.c_str(), nullptr);
    // A FALSE result without an error is also a failure; explain reports it as an unknown error.
    if (!ok || error) return fail(explain(error.get()));
    return {};
  }

  Result<std::optional<std::string>> load(std::string_view key) override {
    std::string k(key);
    Error error;
    UniqueCPtr<gchar, secret_password_free> value(
        secret_password_lookup_sync(schema(), nullptr, out_ptr(error), "key", k.c_str(), nullptr));
    // The error is checked first, so a failed lookup never reads as "nothing stored".
    if (error) return fail(explain(error.get()));
    if (!value) return std::optional<std::string>();
    // The text is copied into a std::string before the libsecret buffer is freed.
    return std::optional<std::string>(std::string(value.get()));
  }

  Status remove(std::string_view key) override {
    std::string k(key);
    Error error;
    // FALSE without an error only means that nothing was stored.
    secret_password_clear_sync(schema(), nullptr, out_ptr(error), "key", k.c_str(), nullptr);
    if (error) return fail(explain(error.get()));
    return {};
  }
};

}  // namespace

// Each call makes a new store, and every copy shares the same libsecret connection for the
// process.
std::shared_ptr<Store> secret_service_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace vq::secrets
