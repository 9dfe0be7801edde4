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
//   host = "collector-2"      # the collector whose port this is (default:
//                             # the machine's host name)
//   pool = "north"            # instead of port: any modem of this pool
//
//   [[pool]]                  # modems that reach the same phone network
//   name = "north"
//   host = "collector-2"      # whose they are (default: every collector's)
//   ports = ["COM5", "COM6"]
//
//   [fleet]                   # collectors that share this roster meet here
//   coordinate = "postgresql://zrv@db.example/zrv"
//   lease = "2m"              # how long a claimed station is held unrenewed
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
    // The collector whose port this is (empty: the machine's host name), or
    // the modem pool through which any collector with a modem of it calls.
    std::string host;
    std::string pool;
    int line = 0;  // where the roster names it
};

struct Pool {
    std::string name;
    std::string host;  // empty: every collector has these ports
    std::vector<std::string> ports;
};

struct Roster {
    std::vector<Station> stations;
    std::vector<std::string> stores;  // URLs; one may hold a password
    // mqtts:// without checking the broker's certificate: for a test bench
    // only, and named so that nobody sets it by accident.
    bool insecureTlsNoVerify = false;
    std::vector<Pool> pools;
    // Where collectors on this roster share it (a PostgreSQL URL; empty:
    // each calls its whole roster alone), and how long a claim holds.
    std::string coordinate;
    int leaseS = 120;
};

// The collector a station's port belongs to (its host, or the machine's).
std::string ownerOf(const Station& station, const std::string& machineHost);
// Whether the collector named `me` may call the station: when the roster is
// shared, only its own ports' stations and those of pools it has a modem
// of; alone, every station it has a port for.
bool mayCall(const Roster& roster, const Station& station, const std::string& me, const std::string& machineHost);
// Whether the collector named `me` has this entry's modems.
inline bool hasModems(const Pool& pool, const std::string& me) { return pool.host.empty() || pool.host == me; }
// The ports of a pool on the collector named `me`.
std::vector<std::string> poolPorts(const Roster& roster, const std::string& pool, const std::string& me);
// This machine's host name.
std::string machineHostName();
// The shortest lease a shared roster may set.
inline constexpr int kShortestLeaseS = 5;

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
