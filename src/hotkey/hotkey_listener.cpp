#include "hotkey/hotkey_listener.hpp"

#include "audio/tones.hpp"
#include "dictation/events.hpp"
#include "lib/events.hpp"
#include "lib/trace.hpp"

namespace vq::hotkey {

namespace {

using hotkey_service::HotkeyEvent;
using hotkey_service::HotkeyState;
using Clock = std::chrono::steady_clock;

class Listener {
 public:
  Listener(EventSinkPtr app, const ListenerGroups& groups, const ListenerHooks& hooks)
      : app_(std::move(app)), groups_(groups), hooks_(hooks) {}

  void run() {
    // The first press is never debounced.
    last_toggle_ = hooks_.now() - std::chrono::seconds(1);
    while (!groups_.quitting.load()) {
      // Wakes as soon as an event arrives, so a press is handled without a polling delay.
      if (auto event = hooks_.wait_event(kListenerPause)) handle(*event);
    }
    trace("Hotkey thread exiting");
  }

 private:
  void handle(const HotkeyEvent& event) {
    {
      auto registration = groups_.registration.lock();
      if (!registration->has_value() || (*registration)->id() != event.id) return;
    }
    bool hold_mode = false;
    {
      auto settings = groups_.settings.lock();
      hold_mode = settings->hold_mode;
    }
    if (hold_mode)
      handle_hold(event.state);
    else
      // An event without its time counts as made when it is handled.
      handle_toggle(event.state, event.at == Clock::time_point{} ? hooks_.now() : event.at);
  }

  void handle_hold(HotkeyState kind) {
    if (kind == HotkeyState::pressed) {
      auto recording = groups_.recording.lock();
      if (recording->dictation_active) return;
      trace("Hold: key down, starting");
      start(recording);
      return;
    }
    {
      auto recording = groups_.recording.lock();
      if (!recording->dictation_active) return;
    }
    trace("Hold: key up, stopping");
    hooks_.play_tone(kStopToneHz);
    auto recording = groups_.recording.lock();
    stop(recording);
  }

  // `now` is when the press was made. The debounce counts from press to press as the user
  // made them, not as they were handled: presses queued while a dictation was processed keep
  // their distance, so a start and a stop made meanwhile cannot become a start and a dropped
  // stop that leaves the microphone on.
  void handle_toggle(HotkeyState kind, Clock::time_point now) {
    if (kind == HotkeyState::released) return;
    const auto elapsed = now > last_toggle_ ? std::chrono::duration_cast<std::chrono::milliseconds>(now - last_toggle_)
                                            : std::chrono::milliseconds(0);
    if (elapsed < kToggleDebounce) return;
    auto recording = groups_.recording.lock();
    if (recording->dictation_active) {
      trace("Toggle: stopping");
      hooks_.play_tone(kStopToneHz);
      stop(recording);
    } else {
      trace("Toggle: starting");
      start(recording);
    }
    last_toggle_ = now;
  }

  // With the `recording` lock held; lets it go at the end.
  void start(Locked<dictation::RecordingState>& recording) {
    hooks_.play_tone(kStartToneHz);
    if (auto started = recording->recorder.start_recording(); !started) {
      // No input could be opened: say so instead of recording nothing.
      emit_text(app_, kDictationError, started.error());
      recording.unlock();
      return;
    }
    recording->dictation_active = true;
    emit_bool(app_, kDictationStatus, true);
    recording.unlock();
  }

  // With the stop tone started and the `recording` lock held; lets it go, then runs the
  // pipeline on this thread.
  void stop(Locked<dictation::RecordingState>& recording) {
    auto samples = recording->recorder.stop_and_take_samples();
    if (!samples) {
      emit_text(app_, kDictationError, samples.error());
      recording->dictation_active = false;
      emit_bool(app_, kDictationStatus, false);
      recording.unlock();
      return;
    }
    recording->dictation_active = false;
    const bool remove_fillers = recording->remove_fillers;
    const bool input_lost = recording->recorder.input_lost();
    recording.unlock();
    emit_bool(app_, kDictationStatus, false);
    // After the status, which clears the window's error display; what arrived is still processed.
    if (input_lost) emit_text(app_, kDictationError, dictation::input_lost_text(samples->empty()));
    hooks_.process_recording(app_, std::move(*samples), remove_fillers);
  }

  EventSinkPtr app_;
  const ListenerGroups& groups_;
  const ListenerHooks& hooks_;
  Clock::time_point last_toggle_;
};

}  // namespace

void run_hotkey_listener(EventSinkPtr app, const ListenerGroups& groups, const ListenerHooks& hooks) {
  Listener(std::move(app), groups, hooks).run();
}

}  // namespace vq::hotkey
