#pragma once
// The roster of a collector: which stations to call, on which ports, how.
//
//   [defaults]
//   address = 1
//   clock_tolerance = 60      # seconds the device's clock may be off
//   set_clock = false         # whether a clock past that may be set
//   retries = 2               # calls again after a failed one
//   retry_delay = "30s"
//   stores = ["sqlite:/var/lib/zrvcollect/zrv.db"]
//   every = "24h"             # how often a call should succeed (rounds of --every)
//   hours = "22:00-06:00"     # local time in which calls may start
//
//   [[station]]
//   name = "ГРП-12 Лесная"
//   port = "COM3"             # or "/dev/ttyUSB0", or "tcp 10.0.0.7 4001"
//   phone = "84951234567"     # dial through the modem on that port
//   profile = "grp12.zrvset"  # the approved setpoints, relative to the roster
//   health = { battery_warning = 3.5 }   # this station's own thresholds
//
//   [health]                  # what raises a finding (see Health.h)
//   battery_warning = 3.4     # volts
//   battery_critical = 3.2
//   battery_fall = 0.1        # volts per 30 days
//   on_battery = true         # running on the battery is worth a warning
//   clock_drift = 10          # seconds per day
//   link_failures = 0.2       # share of failed transactions ...
//   link_calls = 10           # ... over this many last calls
//
// Every key a station may carry may stand in [defaults] as well, except
// name, port, phone and profile.

#include "fleet/Findings.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zrv::fleet {

struct Station {
    std::string name;
    std::string port;  // as written: COMn, a device path, or "tcp HOST PORT"
    int address = 1;
    std::string phone;
    std::string profile;  // a path, made absolute against the roster's folder
    int clockToleranceS = 60;
    bool setClock = false;
    int retries = 1;
    int retryDelayS = 30;
    HealthRules health;
    // How often a call should succeed (0: every round), and the local
    // minutes of the day in which calls may start [from, to) (none: any
    // time; to < from runs past midnight).
    int everyS = 0;
    std::string hours;
    std::optional<std::pair<int, int>> window;
    int line = 0;  // where the roster names it
};

struct Roster {
    std::vector<Station> stations;
    std::vector<std::string> stores;  // URLs; one may hold a password
    // mqtts:// without checking the broker's certificate: for a test bench
    // only, and named so that nobody sets it by accident.
    bool insecureTlsNoVerify = false;
};

// Parses the roster's text; `fileName` names it in messages and anchors
// relative profile paths. On a fault: nullopt and "FILE:LINE:COLUMN: what".
std::optional<Roster> parseRoster(std::string_view text, const std::string& fileName, std::string* error);

// Reads and parses a roster file. A roster that holds a password (in a
// store's URL) must be readable by its owner alone.
std::optional<Roster> loadRoster(const std::string& path, std::string* error);

// The shortest `every` a station may have: shorter than a call can take
// (a dial-up call is about 35 s, a direct one a few) it would never be done.
inline constexpr int kShortestEveryDirectS = 5;
inline constexpr int kShortestEveryModemS = 60;

// "22:00-06:00" as the minutes of the day it starts and ends; nothing when
// it is no such range.
std::optional<std::pair<int, int>> parseHours(std::string_view text);

// Whether calls may start at this local minute of the day.
bool withinHours(const std::optional<std::pair<int, int>>& window, int minuteOfDay);

// Whether a store's URL carries a password ("scheme://user:password@...").
bool holdsPassword(const std::string& url);

// "15m", "90s", "2h", "1d", or bare seconds; nullopt when not a duration of
// at least one second.
std::optional<int> parseDuration(std::string_view text);

}  // namespace zrv::fleet
