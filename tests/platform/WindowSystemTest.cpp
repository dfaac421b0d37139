/*
 * Checks that platform::PreferXwayland sets QT_QPA_PLATFORM to "xcb;wayland" only when both
 * WAYLAND_DISPLAY and DISPLAY are set and no non-empty choice is already there. Otherwise the
 * variable is left unset or as the user chose it. Each case writes the three variables, calls the
 * function and reads the variable back.
 */
#include "WindowSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

struct Session {
    const char* name;
    std::optional<std::string> platform;
    std::optional<std::string> wayland;
    std::optional<std::string> display;
    std::optional<std::string> chosen;
};

std::optional<std::string> Get(const char* variable)
{
    const char* value = std::getenv(variable);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void Set(const char* variable, const std::optional<std::string>& value)
{
    if (value)
        setenv(variable, value->c_str(), 1);
    else
        unsetenv(variable);
}

TEST(WindowSystem, WaylandSessionsRunThroughXwaylandUnlessTheUserChose)
{
    const char* variables[] = {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"};
    // Saved here and restored after the loop, so the cases' changes to the process environment do
    // not reach later tests.
    std::optional<std::string> before[3];
    for (int i = 0; i < 3; ++i)
        before[i] = Get(variables[i]);
    const Session cases[] = {
        {"Wayland with Xwayland", {}, "wayland-0", ":0", "xcb;wayland"},
        {"Wayland alone", {}, "wayland-0", {}, {}},
        {"X11 alone", {}, {}, ":0", {}},
        {"the user's choice stands", "wayland", "wayland-0", ":0", "wayland"},
        {"an empty choice is none", "", "wayland-0", ":1", "xcb;wayland"},
    };
    for (const Session& session : cases) {
        SCOPED_TRACE(session.name);
        Set("QT_QPA_PLATFORM", session.platform);
        Set("WAYLAND_DISPLAY", session.wayland);
        Set("DISPLAY", session.display);
        platform::PreferXwayland();
        const auto chosen = Get("QT_QPA_PLATFORM");
        // An empty value counts as no choice, so an empty variable and an unset one compare alike.
        EXPECT_EQ(chosen && !chosen->empty() ? chosen : std::nullopt, session.chosen);
    }
    for (int i = 0; i < 3; ++i)
        Set(variables[i], before[i]);
}

}
