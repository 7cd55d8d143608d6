/*
 * Checks that arg_bool and arg_string return the argument's value, or an error that wraps the
 * reader's own reason in the names of the argument and the command.
 */
#include "platform/framework/command_args.hpp"

#include <gtest/gtest.h>

namespace vq::framework {
namespace {

using json::Json;

TEST(JsonArgs, WrapsReasonsWithArgumentAndCommand) {
  Json args = Json::parse(R"({"enabled":"true","language":"de"})");
  // The string "true" is not turned into a boolean; a value of the wrong type is an error.
  EXPECT_EQ(arg_bool(args, "set_hold_mode", "enabled").error(),
            "invalid args `enabled` for command `set_hold_mode`: invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(arg_string(Json::object(), "set_language", "language").error(),
            "invalid args `language` for command `set_language`: command set_language missing required key language");
  EXPECT_EQ(*arg_string(args, "set_language", "language"), "de");
}

}  // namespace
}  // namespace vq::framework
