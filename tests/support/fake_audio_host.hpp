#pragma once
// An in-memory audio host for unit tests: configure the devices it reports, then feed captured
// blocks into the running input stream and pull blocks from the playing output streams.
//
//   auto host = std::make_shared<vq::test::FakeAudioHost>();
//   host->input_config = vq::audio_host::DeviceConfig{2, 48000, "F32"};
//   auto recorder = vq::audio::AudioRecorder::create(host);
//   host->feed(std::vector<float>(960, 0.25f));
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_host/audio_host.hpp"

namespace vq::test {

class FakeAudioHost : public audio_host::AudioHost, public std::enable_shared_from_this<FakeAudioHost> {
 public:
  // --- what the host reports (set before the code under test runs) ---
  bool has_input_device = true;
  std::optional<std::string> input_name = "Fake Microphone";  // nullopt: the name cannot be read
  Result<audio_host::DeviceConfig> input_config = audio_host::DeviceConfig{1, 48'000, "F32"};
  std::string input_build_error;  // non-empty: building the input stream fails with it
  std::string input_start_error;  // non-empty: starting the input stream fails with it

  bool has_output_device = true;
  Result<audio_host::DeviceConfig> output_config = audio_host::DeviceConfig{2, 48'000, "F32"};
  std::string output_build_error;

  // The input-capable devices (nullopt: a device whose name cannot be read).
  std::vector<std::optional<std::string>> input_device_names = {"Fake Microphone"};
  std::string list_error;  // non-empty: enumeration fails with it

  // --- driving the streams ---
  // Delivers one captured block to every started input stream; false when none runs.
  bool feed(std::span<const float> block) {
    std::lock_guard lock(shared_->mutex);
    bool any = false;
    for (auto& [id, s] : shared_->inputs)
      if (s.playing) {
        s.on_data(block);
        any = true;
      }
    return any;
  }
  // Reports a stream error to every built input stream, which delivers nothing afterwards (as
  // a stream whose sound server went away).
  void fail_input(const std::string& text) {
    std::lock_guard lock(shared_->mutex);
    for (auto& [id, s] : shared_->inputs) {
      s.on_error(text);
      s.playing = false;
    }
  }
  // Asks the oldest playing output stream for `frames` frames; empty when none plays.
  std::vector<float> pull_output(std::size_t frames) {
    std::lock_guard lock(shared_->mutex);
    for (auto& [id, s] : shared_->outputs)
      if (s.playing) {
        std::vector<float> block(frames * s.config.channels);
        s.on_data(block);
        return block;
      }
    return {};
  }

  // --- what happened ---
  int input_streams_open() const { return count(&Shared::inputs); }
  int input_streams_built() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->inputs_built;
  }
  int output_streams_open() const { return count(&Shared::outputs); }
  int output_streams_built() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->outputs_built;
  }
  std::optional<audio_host::StreamConfig> last_input_config() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->last_input;
  }
  std::optional<audio_host::StreamConfig> last_output_config() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->last_output;
  }

  // --- AudioHost ---
  std::unique_ptr<audio_host::Device> default_input_device() override {
    if (!has_input_device) return nullptr;
    return std::make_unique<FakeDevice>(shared_from_this(), input_name);
  }
  std::unique_ptr<audio_host::Device> default_output_device() override {
    if (!has_output_device) return nullptr;
    return std::make_unique<FakeDevice>(shared_from_this(), std::optional<std::string>("Fake Speaker"));
  }
  Result<std::vector<std::unique_ptr<audio_host::Device>>> input_devices() override {
    if (!list_error.empty()) return fail(list_error);
    std::vector<std::unique_ptr<audio_host::Device>> out;
    for (const auto& name : input_device_names) out.push_back(std::make_unique<FakeDevice>(shared_from_this(), name));
    return out;
  }

 private:
  template <class Callback>
  struct Entry {
    audio_host::StreamConfig config;
    Callback on_data;
    audio_host::ErrorCallback on_error;
    bool playing = false;
  };
  struct Shared {
    mutable std::recursive_mutex mutex;
    int next_id = 0;
    int inputs_built = 0;
    int outputs_built = 0;
    std::map<int, Entry<audio_host::InputCallback>> inputs;
    std::map<int, Entry<audio_host::OutputCallback>> outputs;
    std::optional<audio_host::StreamConfig> last_input, last_output;
  };

  template <class Map>
  int count(Map Shared::*member) const {
    std::lock_guard lock(shared_->mutex);
    return static_cast<int>((shared_.get()->*member).size());
  }

  class FakeStream : public audio_host::Stream {
   public:
    FakeStream(std::shared_ptr<Shared> shared, int id, bool input, std::string start_error)
        : shared_(std::move(shared)), id_(id), input_(input), start_error_(std::move(start_error)) {}
    ~FakeStream() override {
      std::lock_guard lock(shared_->mutex);
      if (input_)
        shared_->inputs.erase(id_);
      else
        shared_->outputs.erase(id_);
    }
    Status play() override {
      if (!start_error_.empty()) return fail(start_error_);
      std::lock_guard lock(shared_->mutex);
      if (input_)
        shared_->inputs.at(id_).playing = true;
      else
        shared_->outputs.at(id_).playing = true;
      return {};
    }

   private:
    std::shared_ptr<Shared> shared_;
    int id_;
    bool input_;
    std::string start_error_;
  };

  class FakeDevice : public audio_host::Device {
   public:
    FakeDevice(std::shared_ptr<FakeAudioHost> host, std::optional<std::string> name)
        : host_(std::move(host)), name_(std::move(name)) {}
    Result<std::string> name() const override {
      if (!name_) return fail("the device name cannot be read");
      return *name_;
    }
    Result<audio_host::DeviceConfig> default_input_config() const override { return host_->input_config; }
    Result<audio_host::DeviceConfig> default_output_config() const override { return host_->output_config; }
    Result<std::unique_ptr<audio_host::Stream>> build_input_stream(const audio_host::StreamConfig& config,
                                                                   audio_host::InputCallback on_data,
                                                                   audio_host::ErrorCallback on_error) override {
      if (!host_->input_build_error.empty()) return fail(host_->input_build_error);
      auto& shared = host_->shared_;
      std::lock_guard lock(shared->mutex);
      int id = shared->next_id++;
      shared->inputs[id] = {config, std::move(on_data), std::move(on_error)};
      shared->last_input = config;
      ++shared->inputs_built;
      return std::make_unique<FakeStream>(shared, id, true, host_->input_start_error);
    }
    Result<std::unique_ptr<audio_host::Stream>> build_output_stream(const audio_host::StreamConfig& config,
                                                                    audio_host::OutputCallback on_data,
                                                                    audio_host::ErrorCallback on_error) override {
      if (!host_->output_build_error.empty()) return fail(host_->output_build_error);
      auto& shared = host_->shared_;
      std::lock_guard lock(shared->mutex);
      int id = shared->next_id++;
      shared->outputs[id] = {config, std::move(on_data), std::move(on_error)};
      shared->last_output = config;
      ++shared->outputs_built;
      return std::make_unique<FakeStream>(shared, id, false, std::string());
    }

   private:
    std::shared_ptr<FakeAudioHost> host_;
    std::optional<std::string> name_;
  };

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace vq::test
