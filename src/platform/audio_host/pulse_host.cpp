#include "platform/audio_host/pulse_host.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include <fmt/format.h>

#include "lib/c_handle.hpp"
#include "lib/identity.hpp"

namespace vq::audio_host {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 5s;
constexpr auto kOperationTimeout = 3s;
// Playback already written is let play out on drop, but never waited on for longer.
constexpr auto kDrainTimeout = 500ms;
// Small fragments: a stop must not lose what sits in the server's buffer, and a short tone
// must not wait behind a long one.
constexpr pa_usec_t kRecordFragmentUsec = 20'000;
constexpr pa_usec_t kPlaybackTargetUsec = 20'000;

class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// Waits with the loop lock held (released while sleeping) until done() or the deadline.
template <class Done>
bool wait_locked(pa_threaded_mainloop* loop, Done done, Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    pa_threaded_mainloop_unlock(loop);
    std::this_thread::sleep_for(1ms);
    pa_threaded_mainloop_lock(loop);
  }
  return true;
}

// Waits for an operation to finish; cancels it at the deadline. Answers whether it finished.
bool wait_operation(pa_threaded_mainloop* loop, pa_operation* started, Clock::duration timeout) {
  UniqueCPtr<pa_operation, pa_operation_unref> op(started);
  if (!op) return false;
  const bool finished = wait_locked(
      loop, [&op] { return pa_operation_get_state(op.get()) != PA_OPERATION_RUNNING; }, timeout);
  if (!finished) pa_operation_cancel(op.get());
  return finished;
}

using Proplist = UniqueCPtr<pa_proplist, pa_proplist_free>;

// The one way a stream goes, with the loop lock held: no callback reaches what is about to be
// freed, then the server lets go of it.
void drop_stream(pa_stream* stream) {
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_moved_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_write_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

// Destroyed only with the loop lock held.
using StreamHandle = UniqueCPtr<pa_stream, drop_stream>;

std::string format_name(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_U8: return "U8";
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return "I16";
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE: return "I24";
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE: return "I32";
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE: return "F32";
    default: {
      const char* name = pa_sample_format_to_string(format);
      return name ? name : "unknown";
    }
  }
}

// One main loop thread and one context on it.
class Connection {
 public:
  static Result<std::shared_ptr<Connection>> open() {
    auto conn = std::shared_ptr<Connection>(new Connection());
    conn->loop_.reset(pa_threaded_mainloop_new());
    if (!conn->loop_) return fail("cannot create the sound server main loop");
    pa_threaded_mainloop* loop = conn->loop_.get();
    Proplist props(pa_proplist_new());
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, identity::kProductName);
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ID, identity::kSoundServerAppId);
    conn->context_.reset(
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), identity::kProductName, props.get()));
    props.reset();
    if (!conn->context_) return fail("cannot create the sound server context");
    pa_context_set_state_callback(
        conn->context_.get(),
        [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        loop);
    pa_threaded_mainloop_set_name(loop, "vq-pulse");
    if (pa_threaded_mainloop_start(loop) < 0) return fail("cannot start the sound server main loop");
    conn->running_ = true;

    LoopLock lock(loop);
    if (pa_context_connect(conn->context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return fail(conn->last_error());
    pa_context* ctx = conn->context_.get();
    const bool settled = wait_locked(
        loop,
        [ctx] {
          auto s = pa_context_get_state(ctx);
          return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        },
        kConnectTimeout);
    if (!settled) return fail("Timeout");
    if (pa_context_get_state(ctx) != PA_CONTEXT_READY) return fail(conn->last_error());
    return conn;
  }

  ~Connection() {
    if (context_) {
      if (running_) pa_threaded_mainloop_lock(loop_.get());
      pa_context_set_state_callback(context_.get(), nullptr, nullptr);
      pa_context_disconnect(context_.get());
      context_.reset();
      if (running_) pa_threaded_mainloop_unlock(loop_.get());
    }
    // The loop is freed after its thread has stopped.
    if (loop_ && running_) pa_threaded_mainloop_stop(loop_.get());
  }

  pa_threaded_mainloop* loop() const { return loop_.get(); }
  pa_context* context() const { return context_.get(); }
  // With the loop lock held.
  std::string last_error() const { return pa_strerror(pa_context_errno(context_.get())); }
  bool alive() const {
    LoopLock lock(loop_.get());
    return pa_context_get_state(context_.get()) == PA_CONTEXT_READY;
  }

 private:
  Connection() = default;
  // Declared first, freed last.
  UniqueCPtr<pa_threaded_mainloop, pa_threaded_mainloop_free> loop_;
  UniqueCPtr<pa_context, pa_context_unref> context_;
  bool running_ = false;
};

// What the server told about one source or sink.
struct DeviceInfo {
  std::string name;
  std::optional<std::string> description;
  pa_sample_spec sample_spec{};
  // A source that only repeats what an output plays ("Monitor of ..."): not a microphone.
  bool monitor = false;
};

template <class Info>
DeviceInfo to_device_info(const Info* info) {
  DeviceInfo d;
  d.name = info->name ? info->name : "";
  if (info->description && *info->description) d.description = info->description;
  d.sample_spec = info->sample_spec;
  if constexpr (std::is_same_v<Info, pa_source_info>) d.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
  return d;
}

struct InfoQuery {
  std::vector<DeviceInfo> devices;
  bool done = false;
  bool failed = false;
  pa_threaded_mainloop* loop = nullptr;
};

template <class Info>
void collect_info(pa_context*, const Info* info, int eol, void* userdata) {
  auto* q = static_cast<InfoQuery*>(userdata);
  if (eol < 0) q->failed = true;
  if (eol != 0) {
    q->done = true;
  } else if (info) {
    q->devices.push_back(to_device_info(info));
  }
  pa_threaded_mainloop_signal(q->loop, 0);
}

// Runs one query (a list, or one device by name) with the loop lock held.
template <class Start>
Result<std::vector<DeviceInfo>> run_query(Connection& conn, Start start) {
  InfoQuery q;
  q.loop = conn.loop();
  pa_operation* op = start(&q);
  if (!op) return fail(conn.last_error());
  if (!wait_operation(conn.loop(), op, kOperationTimeout) && !q.done) return fail("Timeout");
  if (q.failed) return fail(conn.last_error());
  return std::move(q.devices);
}

// The callbacks of one stream; the server's callbacks point here. Touched only on the loop's
// thread or with the loop lock held.
struct StreamCallbacks {
  InputCallback on_input;
  OutputCallback on_output;
  ErrorCallback on_error;
  pa_threaded_mainloop* loop = nullptr;
  std::size_t frame_bytes = 4;
  bool ready = false;
  bool error_reported = false;
  // A capture stream the server moved to another source delivers nothing until that source is
  // known to be a microphone, and nothing ever again once it is known not to be one.
  bool held_back = false;
  // The look-up of the source a capture was moved to, while it runs.
  UniqueCPtr<pa_operation, pa_operation_unref> source_lookup;

  // With the loop lock held: no answer of the look-up reaches a stream that is going.
  ~StreamCallbacks() {
    if (source_lookup) pa_operation_cancel(source_lookup.get());
  }
};

void report_error(StreamCallbacks* cb, const std::string& text) {
  if (cb->error_reported) return;
  cb->error_reported = true;
  if (cb->on_error) cb->on_error(text);
}

void on_stream_state(pa_stream* stream, void* userdata) {
  auto* cb = static_cast<StreamCallbacks*>(userdata);
  const auto state = pa_stream_get_state(stream);
  if (state == PA_STREAM_FAILED && cb->ready)
    report_error(cb, pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
  pa_threaded_mainloop_signal(cb->loop, 0);
}

void on_moved_source_info(pa_context* context, const pa_source_info* info, int eol, void* userdata) {
  auto* cb = static_cast<StreamCallbacks*>(userdata);
  if (eol == 0) {
    if (!info) return;
    if (info->monitor_of_sink == PA_INVALID_INDEX) {
      cb->held_back = false;
      return;
    }
    // What the speakers play would be taken for speech: the capture counts as lost.
    const char* shown = info->description && *info->description ? info->description : info->name;
    report_error(cb, fmt::format("the capture was moved to {}, which repeats an output", shown ? shown : ""));
    return;
  }
  if (eol < 0)
    report_error(
        cb, fmt::format("the source the capture was moved to is unknown: {}", pa_strerror(pa_context_errno(context))));
  cb->source_lookup.reset();
}

// The server moved a capture stream to another source (its device went away, or the user
// moved it): its data is held back until the new source is known.
void on_stream_moved(pa_stream* stream, void* userdata) {
  auto* cb = static_cast<StreamCallbacks*>(userdata);
  if (cb->error_reported) return;  // already lost for good
  cb->held_back = true;
  if (cb->source_lookup) pa_operation_cancel(cb->source_lookup.get());
  pa_context* context = pa_stream_get_context(stream);
  cb->source_lookup.reset(
      pa_context_get_source_info_by_index(context, pa_stream_get_device_index(stream), on_moved_source_info, cb));
  if (!cb->source_lookup)
    report_error(
        cb, fmt::format("the source the capture was moved to is unknown: {}", pa_strerror(pa_context_errno(context))));
}

void on_stream_read(pa_stream* stream, std::size_t, void* userdata) {
  auto* cb = static_cast<StreamCallbacks*>(userdata);
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0) {
      if (cb->on_error) cb->on_error(pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
      return;
    }
    if (bytes == 0) return;
    // A hole (no data) is dropped like the rest, and so is what a moved capture holds back.
    if (data && !cb->held_back)
      cb->on_input(std::span<const float>(static_cast<const float*>(data), bytes / sizeof(float)));
    pa_stream_drop(stream);
  }
}

void on_stream_write(pa_stream* stream, std::size_t requested, void* userdata) {
  auto* cb = static_cast<StreamCallbacks*>(userdata);
  void* data = nullptr;
  std::size_t bytes = requested;
  if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data) return;
  bytes -= bytes % cb->frame_bytes;
  if (bytes == 0) {
    pa_stream_cancel_write(stream);
    return;
  }
  cb->on_output(std::span<float>(static_cast<float*>(data), bytes / sizeof(float)));
  pa_stream_write(stream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE);
}

class PulseStream : public Stream {
 public:
  PulseStream(std::shared_ptr<Connection> conn, StreamHandle stream, std::unique_ptr<StreamCallbacks> callbacks,
              bool playback)
      : conn_(std::move(conn)), stream_(std::move(stream)), callbacks_(std::move(callbacks)), playback_(playback) {}

  ~PulseStream() override {
    LoopLock lock(conn_->loop());
    if (playback_ && started_ && pa_stream_get_state(stream_.get()) == PA_STREAM_READY) {
      // Let what was written play out: a short sound is mostly still in the buffer.
      pa_stream_set_write_callback(stream_.get(), nullptr, nullptr);
      wait_operation(conn_->loop(), pa_stream_drain(stream_.get(), nullptr, nullptr), kDrainTimeout);
    }
    stream_.reset();     // under the lock, before the callbacks go
    callbacks_.reset();  // under the lock too: it cancels a look-up still running
  }

  Status play() override {
    LoopLock lock(conn_->loop());
    if (pa_stream_get_state(stream_.get()) != PA_STREAM_READY) return fail(conn_->last_error());
    struct Outcome {
      bool done = false;
      int success = 0;
    } outcome;
    pa_operation* op = pa_stream_cork(
        stream_.get(), 0,
        [](pa_stream*, int success, void* userdata) {
          auto* o = static_cast<Outcome*>(userdata);
          o->success = success;
          o->done = true;
        },
        &outcome);
    if (!op) return fail(conn_->last_error());
    if (!wait_operation(conn_->loop(), op, kOperationTimeout) || !outcome.done) return fail("Timeout");
    if (!outcome.success) return fail(conn_->last_error());
    started_ = true;
    return {};
  }

 private:
  std::shared_ptr<Connection> conn_;
  StreamHandle stream_;
  std::unique_ptr<StreamCallbacks> callbacks_;
  bool playback_;
  bool started_ = false;
};

class PulseDevice : public Device {
 public:
  PulseDevice(std::shared_ptr<Connection> conn, DeviceInfo info, bool source)
      : conn_(std::move(conn)), info_(std::move(info)), source_(source) {}

  Result<std::string> name() const override {
    if (!info_.description) return fail(fmt::format("device {} has no description", info_.name));
    return *info_.description;
  }
  Result<DeviceConfig> default_input_config() const override {
    if (!source_) return fail("not an input device");
    return config();
  }
  Result<DeviceConfig> default_output_config() const override {
    if (source_) return fail("not an output device");
    return config();
  }
  Result<std::unique_ptr<Stream>> build_input_stream(const StreamConfig& config, InputCallback on_data,
                                                     ErrorCallback on_error) override {
    if (!source_) return fail("not an input device");
    auto cb = std::make_unique<StreamCallbacks>();
    cb->on_input = std::move(on_data);
    cb->on_error = std::move(on_error);
    return build(config, std::move(cb), false);
  }
  Result<std::unique_ptr<Stream>> build_output_stream(const StreamConfig& config, OutputCallback on_data,
                                                      ErrorCallback on_error) override {
    if (source_) return fail("not an output device");
    auto cb = std::make_unique<StreamCallbacks>();
    cb->on_output = std::move(on_data);
    cb->on_error = std::move(on_error);
    return build(config, std::move(cb), true);
  }

 private:
  DeviceConfig config() const {
    return DeviceConfig{info_.sample_spec.channels, info_.sample_spec.rate, format_name(info_.sample_spec.format)};
  }

  Result<std::unique_ptr<Stream>> build(const StreamConfig& config, std::unique_ptr<StreamCallbacks> cb,
                                        bool playback) {
    pa_sample_spec sample_spec{PA_SAMPLE_FLOAT32NE, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    if (config.channels == 0 || config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&sample_spec))
      return fail(pa_strerror(PA_ERR_INVALID));
    pa_channel_map map;
    if (!pa_channel_map_init_extend(&map, sample_spec.channels, PA_CHANNEL_MAP_DEFAULT))
      return fail(pa_strerror(PA_ERR_INVALID));

    LoopLock lock(conn_->loop());
    Proplist props(pa_proplist_new());
    pa_proplist_sets(props.get(), PA_PROP_MEDIA_NAME, playback ? "VelquorAI tone" : "VelquorAI capture");
    if (!config.media_role.empty()) pa_proplist_sets(props.get(), PA_PROP_MEDIA_ROLE, config.media_role.c_str());
    StreamHandle owned(
        pa_stream_new_with_proplist(conn_->context(), playback ? "tone" : "capture", &sample_spec, &map, props.get()));
    props.reset();
    if (!owned) return fail(conn_->last_error());
    // Dropped on every failed return below, while the lock is still held.
    pa_stream* stream = owned.get();

    cb->loop = conn_->loop();
    cb->frame_bytes = pa_frame_size(&sample_spec);
    pa_stream_set_state_callback(stream, on_stream_state, cb.get());
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    int rc;
    if (playback) {
      pa_stream_set_write_callback(stream, on_stream_write, cb.get());
      attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kPlaybackTargetUsec, &sample_spec));
      rc = pa_stream_connect_playback(stream, info_.name.c_str(), &attr, flags, nullptr, nullptr);
    } else {
      pa_stream_set_read_callback(stream, on_stream_read, cb.get());
      attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kRecordFragmentUsec, &sample_spec));
      rc = pa_stream_connect_record(stream, info_.name.c_str(), &attr, flags);
    }
    if (rc < 0) return fail(conn_->last_error());
    const bool settled = wait_locked(
        conn_->loop(),
        [stream] {
          auto s = pa_stream_get_state(stream);
          return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        },
        kOperationTimeout);
    if (!settled || pa_stream_get_state(stream) != PA_STREAM_READY) {
      return fail(settled ? conn_->last_error() : "Timeout");
    }
    // Only a ready stream is told of moves: from here on its callbacks go with it, under the
    // lock, which also cancels a look-up of a new source still running.
    if (!playback) pa_stream_set_moved_callback(stream, on_stream_moved, cb.get());
    cb->ready = true;
    return std::unique_ptr<Stream>(new PulseStream(conn_, std::move(owned), std::move(cb), playback));
  }

  std::shared_ptr<Connection> conn_;
  DeviceInfo info_;
  bool source_;
};

class PulseHost : public AudioHost {
 public:
  std::unique_ptr<Device> default_input_device() override { return default_device(true); }
  std::unique_ptr<Device> default_output_device() override { return default_device(false); }

  Result<std::vector<std::unique_ptr<Device>>> input_devices() override {
    auto conn = connection();
    if (!conn) return fail(conn.error());
    Result<std::vector<DeviceInfo>> infos;
    {
      LoopLock lock((*conn)->loop());
      infos = run_query(**conn, [&](InfoQuery* q) {
        return pa_context_get_source_info_list((*conn)->context(), collect_info<pa_source_info>, q);
      });
    }
    if (!infos) return fail(infos.error());
    std::vector<std::unique_ptr<Device>> devices;
    for (auto& info : *infos)
      if (!info.monitor) devices.push_back(std::make_unique<PulseDevice>(*conn, std::move(info), true));
    return devices;
  }

 private:
  Result<std::shared_ptr<Connection>> connection() {
    std::lock_guard lock(mutex_);
    if (conn_ && conn_->alive()) return conn_;
    conn_.reset();
    auto fresh = Connection::open();
    if (!fresh) return fail(fresh.error());
    conn_ = *fresh;
    return conn_;
  }

  std::unique_ptr<Device> default_device(bool source) {
    auto conn = connection();
    if (!conn) return nullptr;
    Connection& c = **conn;
    LoopLock lock(c.loop());
    struct ServerDefaults {
      std::string name;
      bool done = false;
      bool source = true;
      pa_threaded_mainloop* loop = nullptr;
    } defaults{{}, false, source, c.loop()};
    pa_operation* op = pa_context_get_server_info(
        c.context(),
        [](pa_context*, const pa_server_info* info, void* userdata) {
          auto* d = static_cast<ServerDefaults*>(userdata);
          const char* name = info ? (d->source ? info->default_source_name : info->default_sink_name) : nullptr;
          if (name) d->name = name;
          d->done = true;
          pa_threaded_mainloop_signal(d->loop, 0);
        },
        &defaults);
    if (!wait_operation(c.loop(), op, kOperationTimeout) || defaults.name.empty()) return nullptr;
    auto infos = run_query(c, [&](InfoQuery* q) {
      return source
                 ? pa_context_get_source_info_by_name(c.context(), defaults.name.c_str(), collect_info<pa_source_info>,
                                                      q)
                 : pa_context_get_sink_info_by_name(c.context(), defaults.name.c_str(), collect_info<pa_sink_info>, q);
    });
    // Without a microphone the server's default source is an output's monitor: capturing it
    // would take what the speakers play for speech.
    if (!infos || infos->empty() || infos->front().monitor) return nullptr;
    return std::make_unique<PulseDevice>(*conn, std::move(infos->front()), source);
  }

  std::mutex mutex_;
  std::shared_ptr<Connection> conn_;
};

}  // namespace

std::shared_ptr<AudioHost> make_pulse_host() { return std::make_shared<PulseHost>(); }

}  // namespace vq::audio_host
