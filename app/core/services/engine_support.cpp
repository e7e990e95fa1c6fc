#include "app/core/services/engine_support.h"

#include "app/core/services/engine_errors.h"
#include "platform/logging/log.h"
#include "toolkit/channels/method_channel.h"
#include "toolkit/core/debug_print.h"

namespace selvane::app::engine {

std::int64_t counterField(const platform::json::Json& object, std::string_view key) {
  const auto text = platform::json::asText(object, key);
  return text ? platform::json::parseToInt(platform::json::Json(*text)).value_or(0) : 0;
}

std::optional<std::string> textAnswer(const channels::EncodableValue& answer, std::string_view method) {
  if (answer.isNull()) return std::nullopt;
  if (const std::string* text = answer.text()) return *text;
  throw UnexpectedAnswerError("The answer to " + std::string(method) + " is " + answer.kindName() + ", not text");
}

std::optional<std::string> stageWord(const channels::EncodableValue& event) {
  if (const std::string* text = event.text()) return *text;
  return std::nullopt;
}

void noteStageProblem(std::string_view engine, std::string_view what) {
  platform::logWarn(std::string(engine) + " stage channel: " + std::string(what));
}

void noteDroppedFailure(std::string_view engine, std::string_view read, std::exception_ptr error) {
  platform::logWarn(std::string(engine) + " " + std::string(read) + " read failed: " + describeException(error));
}

async::StreamSubscription listenForStageWords(channels::EventChannel& stageChannel, std::string_view engine,
                                              std::function<void(const std::string& word)> onWord) {
  return stageChannel.receiveBroadcastStream().listen(
      [engine = std::string(engine), onWord = std::move(onWord)](const channels::EncodableValue& event) {
        if (auto word = stageWord(event)) {
          onWord(*word);
        } else {
          noteStageProblem(engine, std::string("an event that is not a word: ") + event.kindName());
        }
      },
      [engine = std::string(engine)](std::exception_ptr error) { noteStageProblem(engine, describeException(error)); });
}

channels::EncodableMap nullInitializeArguments() {
  channels::EncodableMap arguments;
  arguments.emplace("groupIdentifier", channels::EncodableValue());
  arguments.emplace("providerBundleIdentifier", channels::EncodableValue());
  arguments.emplace("localizedDescription", channels::EncodableValue());
  return arguments;
}

async::Future<void> command(async::Future<channels::EncodableValue> call) {
  try {
    co_await call;
  } catch (const channels::PlatformException& e) {
    throw ArgumentError(e.message());
  } catch (const channels::MissingPluginException& e) {
    throw ArgumentError(std::string(e.what()));
  }
}

}  // namespace selvane::app::engine
