#include "shell/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "lib/log.hpp"
#include "platform/framework/app.hpp"
#include "platform/http/abandon.hpp"
#include "shell/background_threads.hpp"
#include "shell/context.hpp"
#include "shell/dispatcher.hpp"
#include "shell/setup.hpp"
#include "shell/tray.hpp"

namespace vq::shell {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
// What the end of the program waits for the threads that hold the state. Their requests are
// abandoned first, so they usually end at once; one that does not is not waited for.
constexpr std::chrono::milliseconds kBackgroundStopLimit{250};

// A start-up that cannot go on: the message on stderr and exit code 101, without running
// destructors while the sound and X threads may still be alive.
[[noreturn]] void fatal(std::string_view message) {
  std::fprintf(stderr, "VelquorAI: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(101);
}

struct ContextJob {
  const EmbeddedAssetTable* assets;
  std::optional<Result<ApplicationContext>> result;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  job->result = generated_context(*job->assets);
  return nullptr;
}

// The generated context is built on a thread of its own with an 8 MiB stack and joined.
ApplicationContext build_context() {
  ContextJob job{&embedded_asset_table(), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int created = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (created != 0) fatal("unable to create thread with 8MiB stack");
  pthread_setname_np(thread, "generated-ctx");
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    fatal(std::string("the generated context failed during its creation: ") +
          (job.result ? job.result->error() : "no result"));
  }
  return std::move(**job.result);
}

}  // namespace

int run(int, char**) {
  framework::Builder builder;
  // Filled in by set-up; commands only arrive once the event loop runs, after set-up.
  auto app_slot = std::make_shared<framework::App*>(nullptr);
  builder.setup([app_slot](framework::App& app) {
    *app_slot = &app;
    return setup(app);
  });
  builder.on_window_event(on_window_event);
  // A second start of the program only brings this one's window forward.
  builder.single_instance(show_main_window);
  builder.invoke_handler([app_slot](const std::string& name, const json::Json& args) {
    BackgroundWork work;
    framework::App* app = *app_slot;
    SharedState state;
    EventSinkPtr handle;
    if (app) {
      if (auto holder = app->state<SharedState>()) state = *holder;
      handle = app->handle();
    }
    return invoke_handler(CommandCall{name, args}, state, handle);
  });
  // A change the page already shows is not lost to "Quit" while it waits behind a slow command.
  builder.run_at_exit(runs_at_exit);

  ApplicationContext context = build_context();
  auto code = builder.run(std::move(context));
  // A dictation still under way is not waited for: its requests end here, and its text is
  // neither typed nor counted (the state says the program is quitting).
  http::abandon_requests();
  // The state goes before the exit handlers run, unless a thread still holds it: then the
  // process ends without them, since they would tear down what that thread still uses.
  bool ended = stop_background_threads(kBackgroundStopLimit);
  if (!code) fatal("error while running the application: " + code.error());
  if (!ended) {
    std::fflush(nullptr);
    std::_Exit(*code);
  }
  return *code;
}

}  // namespace vq::shell
