#pragma once
// An in-memory protected store for unit tests, with switches that make it fail like an
// unreachable keyring.
#include <map>
#include <mutex>
#include <string>

#include "platform/secrets/secrets.hpp"

namespace vq::secrets {

class MemoryStore : public Store {
 public:
  Status store(std::string_view key, std::string_view value) override;
  Result<std::optional<std::string>> load(std::string_view key) override;
  Status remove(std::string_view key) override;

  // When set, the matching operations fail with this text.
  void fail_writes(std::optional<std::string> error);
  void fail_reads(std::optional<std::string> error);
  std::map<std::string, std::string, std::less<>> contents() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;
  std::optional<std::string> write_error_;
  std::optional<std::string> read_error_;
};

}  // namespace vq::secrets
