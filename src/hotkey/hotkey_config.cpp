#include "hotkey/hotkey_config.hpp"

#include <array>
#include <optional>

#include "platform/unicode/unicode.hpp"

namespace vq::hotkey {

namespace {

constexpr std::string_view kStruct = "struct HotkeyConfig";
constexpr std::string_view kFourElements = "struct HotkeyConfig with 4 elements";
constexpr std::array<std::string_view, 4> kFields = {"key", "ctrl", "shift", "alt"};

// The four values as they are found, in any order.
struct Fields {
  std::optional<std::string> key;
  std::optional<bool> ctrl, shift, alt;

  bool seen(std::size_t index) const {
    switch (index) {
      case 0: return key.has_value();
      case 1: return ctrl.has_value();
      case 2: return shift.has_value();
      default: return alt.has_value();
    }
  }

  // Checks and keeps one of the four members; index as in kFields.
  Status take(std::size_t index, const json::Json& value) {
    if (seen(index)) return fail(json::duplicate_field(kFields[index]));
    if (index == 0) {
      if (!value.is_string()) return fail(json::invalid_type(value, "a string"));
      key = value.get<std::string>();
      return {};
    }
    if (!value.is_boolean()) return fail(json::invalid_type(value, "a boolean"));
    (index == 1 ? ctrl : index == 2 ? shift : alt) = value.get<bool>();
    return {};
  }

  Result<HotkeyConfig> finish() const {
    for (std::size_t i = 0; i < kFields.size(); ++i)
      if (!seen(i)) return fail(json::missing_field(kFields[i]));
    return HotkeyConfig{*key, *ctrl, *shift, *alt};
  }
};

std::optional<std::size_t> field_index(std::string_view name) {
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (kFields[i] == name) return i;
  return std::nullopt;
}

// After the elements' types, each checked as it is reached: the array's length.
Result<HotkeyConfig> finish_array(const Fields& fields, std::size_t length) {
  if (length < 4) return fail(json::invalid_length(length, kFourElements));
  if (length > 4) return fail(json::invalid_length(length, "fewer elements in array"));
  return fields.finish();
}

// Reads a JSON text as it streams past, so that members are met in text order and a
// repeated member is seen; the first failure stops the reading, as in the parsed readers.
class TextReader : public nlohmann::json_sax<json::Json> {
 public:
  bool null() override { return scalar(nullptr); }
  bool boolean(bool v) override { return scalar(v); }
  bool number_integer(number_integer_t v) override { return scalar(v); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(v); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(v); }
  bool string(string_t& v) override { return scalar(v); }
  bool binary(binary_t&) override { return stop("unexpected binary value"); }

  bool start_object(std::size_t) override { return open(Shape::kObject); }
  bool start_array(std::size_t) override { return open(Shape::kArray); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (depth_ == 1) current_ = field_index(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return stop(e.what());
  }

  Result<HotkeyConfig> result() const {
    if (error_) return fail(*error_);
    if (!record_) return fail("expected value at line 1 column 1");
    return *record_;
  }

 private:
  enum class Shape { kObject, kArray };

  bool stop(std::string text) {
    if (!error_) error_ = std::move(text);
    return false;
  }

  bool check(Status status) { return status ? true : stop(status.error()); }

  // A value at the level of the record's members (or the record itself at level 0).
  bool scalar(json::Json value) {
    if (depth_ == 0) return stop(json::invalid_type(value, kStruct));
    if (depth_ > 1) return true;  // inside a member that is skipped
    return member(value);
  }

  bool member(const json::Json& value) {
    if (shape_ == Shape::kObject) {
      if (!current_) return true;
      return check(fields_.take(*current_, value));
    }
    std::size_t index = length_++;
    if (index >= 4) return true;  // counted for the length error
    return check(fields_.take(index, value));
  }

  bool open(Shape shape) {
    if (depth_ == 0) {
      shape_ = shape;
    } else if (depth_ == 1) {
      // A nested value is refused at once for one of the four members, skipped otherwise.
      json::Json found = shape == Shape::kObject ? json::Json::object() : json::Json::array();
      if (!member(found)) return false;
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ != 0) return true;
    auto record = shape_ == Shape::kObject ? fields_.finish() : finish_array(fields_, length_);
    if (!record) return stop(record.error());
    record_ = std::move(*record);
    return true;
  }

  std::size_t depth_ = 0;
  Shape shape_ = Shape::kObject;
  std::optional<std::size_t> current_;
  std::size_t length_ = 0;
  Fields fields_;
  std::optional<HotkeyConfig> record_;
  std::optional<std::string> error_;
};

}  // namespace

HotkeyConfig default_hotkey_config() { return HotkeyConfig{"Space", true, true, false}; }

std::string hotkey_display(const HotkeyConfig& config) {
  std::string text;
  auto add = [&](std::string_view part) {
    if (!text.empty()) text += '+';
    text += part;
  };
  if (config.ctrl) add("Ctrl");
  if (config.alt) add("Alt");
  if (config.shift) add("Shift");
  if (text.empty()) return config.key;
  add(config.key);
  return text;
}

namespace {

// The record's four members, as the window receives them and as config.json stores them.
template <class Object>
Object members_of(const HotkeyConfig& config) {
  Object out = Object::object();
  out["key"] = config.key;
  out["ctrl"] = config.ctrl;
  out["shift"] = config.shift;
  out["alt"] = config.alt;
  return out;
}

}  // namespace

std::string serialize_hotkey_config(const HotkeyConfig& config) {
  return json::to_compact(members_of<json::OrderedJson>(config));
}

Result<HotkeyConfig> read_hotkey_config_object(const json::Json& object) {
  if (!object.is_object()) return fail(json::invalid_type(object, kStruct));
  // A parsed object is visited in ascending order of its member names.
  Fields fields;
  for (const auto& [name, value] : object.items()) {
    auto index = field_index(name);
    if (!index) continue;
    if (auto taken = fields.take(*index, value); !taken) return fail(taken.error());
  }
  return fields.finish();
}

Result<HotkeyConfig> read_hotkey_config_array(const json::Json& array) {
  if (!array.is_array()) return fail(json::invalid_type(array, kStruct));
  Fields fields;
  std::size_t length = array.size();
  for (std::size_t i = 0; i < length && i < 4; ++i) {
    if (auto taken = fields.take(i, array[i]); !taken) return fail(taken.error());
  }
  return finish_array(fields, length);
}

Result<HotkeyConfig> read_hotkey_config(const json::Json& value) {
  if (value.is_object()) return read_hotkey_config_object(value);
  if (value.is_array()) return read_hotkey_config_array(value);
  return fail(json::invalid_type(value, kStruct));
}

Result<HotkeyConfig> read_hotkey_config_text(std::string_view text) {
  // The streaming parser would skip a byte-order mark; the stored file must not have one.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  if (!unicode::is_valid_utf8(text)) return fail("invalid UTF-8");
  TextReader reader;
  try {
    json::Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true, false);
  } catch (const json::Json::exception& e) {
    return fail(e.what());
  }
  return reader.result();
}

namespace {

// The hotkey record of a stored text, else the default record.
HotkeyConfig hotkey_of(const std::optional<std::string>& text) {
  if (!text) return default_hotkey_config();
  auto record = read_hotkey_config_text(*text);
  return record ? std::move(*record) : default_hotkey_config();
}

}  // namespace

HotkeyConfig load_hotkey_config() { return hotkey_of(settings::config_text()); }

HotkeyConfig load_hotkey_config(const settings::ConfigSnapshot& config) { return hotkey_of(config.text()); }

Status save_hotkey_config(const HotkeyConfig& config) {
  return settings::config_set_members(members_of<json::Json>(config));
}

}  // namespace vq::hotkey
