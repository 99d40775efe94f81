// The station as its front end sees it: commands, steps and what it
// shows; see station.h. What runs on the positions' threads is in
// station_core.cpp.
#include "station/station.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>

#include "dt_version.h"

#include "framework/afxwin.h"
#include "framework/window_thread.h"
#include "serial/adapter_names.h"
#include "serial/port_discovery.h"
#include "serial/port_names.h"
#include "station/records.h"
#include "station/station_core.h"

// The checks run in a fixed order: the image is read, compared with its pin, checked against the
// serial plan, and then the record file is opened. The first failure fills refusal and returns
// null.
std::unique_ptr<Station> OpenStation(const StationSettings& settings, LoadedImage& image,
                                     UnitMaker makeUnit, StationEvents* events,
                                     const StationOptions& options, StationRefusal& refusal) {
    // The image is cleared first, so a refusal never leaves an earlier image's bytes in it.
    image = LoadedImage{};
    if (!ReadImage(settings.image, image, refusal.error)) {
        refusal.kind = StationRefusal::Kind::Image;
        return nullptr;
    }
    // An empty pin skips the comparison. WrongImage is the one refusal that fills expected and
    // actual instead of error.
    if (!settings.sha256.empty() && image.sha256 != settings.sha256) {
        refusal.kind = StationRefusal::Kind::WrongImage;
        refusal.expected = settings.sha256;
        refusal.actual = image.sha256;
        return nullptr;
    }
    if (settings.serial.enabled &&
        !SerialFitsImage(settings.serial, image.bytes.size(), refusal.error)) {
        refusal.kind = StationRefusal::Kind::Serials;
        return nullptr;
    }
    auto station = std::make_unique<Station>(settings, image, std::move(makeUnit), events, options);
    // On failure the unique_ptr destroys the station, so its destructor quits and joins the
    // threads just made.
    if (!station->Open(refusal.error)) {
        refusal.kind = StationRefusal::Kind::Records;
        return nullptr;
    }
    return station;
}

Station::Station(const StationSettings& settings, const LoadedImage& image, UnitMaker makeUnit,
                 StationEvents* events, const StationOptions& options)
    : m_core(std::make_unique<Core>(settings, image, std::move(makeUnit), options)),
      m_events(events ? events : &m_noEvents) {
    // With onePosition there is one position over every port. For example, ports COM3 and COM4
    // give the view "COM3, COM4" in their normal form. Otherwise there is one position per port,
    // and ports past kMaxPositions get none.
    const std::size_t n =
        m_core->m_options.onePosition
            ? 1
            : std::min<std::size_t>(m_core->m_settings.ports.size(), kMaxPositions);
    for (std::size_t i = 0; i < n; ++i) {
        auto p = std::make_unique<Position>();
        p->index = i;
        p->view.number = static_cast<int>(i) + 1;
        // The settings keep a port as it was written ("COM21"); the position
        // opens it by the name that opens it ("\\.\COM21" on Windows).
        if (m_core->m_options.onePosition) {
            for (const std::string& port : m_core->m_settings.ports) {
                p->ports.push_back(NormalPortName(port));
                p->view.port += (p->view.port.empty() ? "" : ", ") + p->ports.back();
            }
        } else {
            p->ports = {NormalPortName(m_core->m_settings.ports[i])};
            p->view.port = p->ports.front();
        }
        // The front end's copy of the view is taken before the position moves into the core.
        m_views.push_back(p->view);
        m_core->m_positions.push_back(std::move(p));
    }
    m_running.assign(n, false);
    m_underWay.assign(n, false);
    // The metrics get one slot per position, using the same indexes as m_views.
    m_metrics = std::make_shared<StationMetrics>(
        StationMetricsInfo{m_core->m_stationName, DT_VERSION, m_core->m_settings.type,
                           m_core->m_image.sha256},
        n);
}

Station::~Station() {
    // Every position stops at once and closes its port, each on its own
    // thread, all at the same time; then their threads are waited for
    // against one deadline.
    Core& c = *m_core;
    // Units hold a pointer to m_stopNow (see Start), so setting it before the posts makes writes
    // under way give up.
    c.m_stopping = true;
    c.m_stopNow = 1;
    for (auto& p : c.m_positions) {
        Position* position = p.get();
        p->thread.Post([position] {
            if (position->runner) {
                position->runner->Interrupt(kStoppedNowReason);
            }
            position->runner.reset();  // closes the port and ends its worker
            position->running = false;
        });
        p->thread.Quit();
    }
    c.m_countsThread.Quit();
    const std::uint64_t deadline = AfxTickCount() + kWindowThreadEndMs;
    // Every join shares one deadline. left() gives what remains, and 0 once it has passed, so a
    // slow first join shortens the later ones instead of adding to them.
    auto left = [deadline] {
        const std::uint64_t now = AfxTickCount();
        return deadline > now ? deadline - now : 0;
    };
    bool allEnded = true;
    for (auto& p : c.m_positions) {
        // Join is called before the &&, so every thread is joined even after one has failed to
        // end.
        allEnded = p->thread.Join(left()) && allEnded;
    }
    allEnded = c.m_countsThread.Join(left()) && allEnded;
    if (!allEnded) {
        // A position is stuck in a call that does not return: what its
        // thread may still touch stays for the life of the process.
        (void)m_core.release();
    }
}

bool Station::Open(std::string& error) {
    const std::string& path = m_core->m_settings.record;
    const SerialPlan& serials = m_core->m_settings.serial;
    {
        std::lock_guard<std::mutex> records(m_core->m_recordLock);
        // The file is opened only when a path is set and it is not open yet.
        if (!path.empty() && !m_core->m_records.IsOpen() && !m_core->m_records.Open(path, error)) {
            error = "opening " + path + ": " + error;
            return false;
        }
        // The limit counts every done line of the file, whatever counts
        // are shown.
        const bool limited = m_core->m_settings.limit > 0;
        // The counts are read only when something uses them. Without a record path they stay at
        // DayCounts' defaults.
        if (m_core->m_options.countDay || serials.enabled || limited) {
            DayCountRules rules = m_core->Today();
            rules.serials = serials.enabled ? &serials : nullptr;
            DayCounts counts;
            if (!path.empty() && !ReadDayCounts(path, rules, counts, error)) {
                return false;
            }
            // The next serial number: above the one kept, and above every
            // one a done record holds.
            if (serials.enabled && !m_core->m_serials.Open(serials, SerialStatePath(path),
                                                           counts.highestSerialDone, error)) {
                return false;
            }
            if (m_core->m_options.countDay) {
                m_core->ShowCounts(counts, rules);
            } else {
                m_core->m_doneInFile = counts.doneInFile;
            }
        }
    }
    // This Step publishes the counts just shown into m_views.
    Step();
    return true;
}

int Station::DoneInFile() const {
    return m_core->m_doneInFile;
}

int Station::UnreadableRecords() const {
    return m_core->m_unreadable;
}

bool Station::Start(std::string& error) {
    // Calling Start while a position still runs does nothing and reports success.
    if (Running()) {
        return true;
    }
    {
        // Records held from a failed write go first: no unit starts while
        // the file cannot take them.
        std::lock_guard<std::mutex> records(m_core->m_recordLock);
        if (!m_core->WriteHeldRecords(error)) {
            error = "writing the held records to " + m_core->m_settings.record + ": " + error +
                    " (the units they describe are not recorded yet)";
            return false;
        }
    }
    Step();  // the counts read back
    // The Step above brought in the counts read back, so these checks see the file as written. For
    // example, a limit of 100 with 100 done refuses to start.
    if (m_core->m_settings.serial.enabled && m_core->m_serials.UsedUp()) {
        error = "the serial numbers are used up (the last is " +
                std::to_string(m_core->m_settings.serial.last) + ")";
        return false;
    }
    if (const int limit = m_core->m_settings.limit; limit > 0 && m_core->m_doneInFile >= limit) {
        error = "the limit of " + std::to_string(limit) + " units is reached (" +
                std::to_string(m_core->m_doneInFile) + " done)";
        return false;
    }
    // The stop flags are cleared only once every check has passed, so a refused Start leaves the
    // stop standing.
    m_core->m_stopping = false;
    m_core->m_stopNow = 0;
    // The adapters behind the ports, for the panels: looked up once here;
    // each unit's record says what answered.
    const std::vector<PortDescription> present = DiscoverPorts();
    const UnitSettings unit{m_core->m_settings.type, m_core->m_settings.timeoutSeconds,
                            m_core->m_options.fast, &m_core->m_stopNow};
    // Two names for one device (an adapter's serial number and the device
    // it has now): the second position would fight the first for it.
    std::map<std::string, const Position*> devices;
    // For each single-port position whose name resolves, emplace keeps the first claimant of a
    // device. A later position that resolves to the same device is told why and skipped, while the
    // others still start. A port that does not resolve starts anyway.
    for (auto& pp : m_core->m_positions) {
        Position& p = *pp;
        ResolvedPort resolved;
        // This error shadows Start's own, so a failed lookup never fails Start.
        std::string error;
        const bool known =
            p.ports.size() == 1 && ResolvePortName(p.ports.front(), present, resolved, error);
        const Position* first = nullptr;
        if (known) {
            first = devices.emplace(PortNameKey(resolved.device), &p).first->second;
        }
        if (first != nullptr && first != &p) {
            PositionEvent refused;
            refused.kind = PositionEvent::Kind::PortTried;
            refused.port = p.ports.front();
            refused.outcome = PortOutcome::OpenFailed;
            const auto& written = m_core->m_settings.ports;
            refused.reason = written[p.index] + " is " + resolved.device + ", position " +
                             std::to_string(first->view.number) + "'s port " +
                             written[first->index];
            m_core->Tell(p, refused);
            m_core->Publish(p, [&](PositionView& v) { v.note = "not started: " + refused.reason; });
            continue;
        }
        {
            // The position's thread publishes under m_lock, so the view is changed under it too.
            // live is what the next Step copies into m_running.
            std::lock_guard<std::mutex> g(m_core->m_lock);
            if (known) {
                p.view.adapterSerial = resolved.present.serialNumber;
            }
            p.view.note.clear();
            p.live = true;
            p.changed = true;
        }
        // This is set at once so that Running() is true before any Step.
        m_running[p.index] = true;
        // The task runs on the position's thread, where all of its port work happens. The unit is
        // captured by value, and p lives in the core.
        p.thread.Post([core = m_core.get(), &p, unit] {
            p.runner = core->m_makeUnit(unit, p.ports, core->m_image);
            p.runner->Prepare();
            core->StartUnit(p);
        });
    }
    // If every position was refused, this still tells RunningChanged(true). The next Step then
    // finds nothing running and tells RunningChanged(false).
    m_wasRunning = true;
    m_events->RunningChanged(true);
    return true;
}

void Station::Stop(const std::string& reason) {
    {
        std::lock_guard<std::mutex> g(m_core->m_lock);
        // The first Stop's reason stands, and a repeated Stop does not replace it. Programming
        // views turn to Finishing at once, and the Step below shows that.
        if (!m_core->m_stopping) {
            m_core->m_stopReason = reason;
        }
        m_core->m_stopping = true;
        for (auto& p : m_core->m_positions) {
            if (p->view.state == PositionState::Programming) {
                p->view.state = PositionState::Finishing;
                p->changed = true;
            }
        }
    }
    Step();
}

void Station::StopNow(const std::string& reason) {
    {
        std::lock_guard<std::mutex> g(m_core->m_lock);
        // A reason is kept unless StopNow came earlier. A StopNow after Stop therefore replaces
        // Stop's reason.
        if (m_core->m_stopNow == 0) {
            m_core->m_stopReason = reason;
        }
        m_core->m_stopping = true;
        m_core->m_stopNow = 1;
    }
    Step();
}

// Everything is taken under m_lock, and then the metrics and events are handled with no lock held.
// The events go in this order: Told, record failures, limit, serials, PositionChanged, and last
// RunningChanged.
void Station::Step() {
    LookAtTheDay();
    std::vector<std::size_t> changed;
    std::vector<std::string> recordErrors;
    std::vector<std::vector<PositionEvent>> told(m_core->m_positions.size());
    std::vector<std::vector<Position::Ended>> ended(m_core->m_positions.size());
    {
        std::lock_guard<std::mutex> g(m_core->m_lock);
        for (auto& p : m_core->m_positions) {
            // The swaps empty each position's queues and take their contents in one move.
            told[p->index].swap(p->told);
            ended[p->index].swap(p->ended);
            if (p->changed) {
                p->changed = false;
                m_views[p->index] = p->view;
                changed.push_back(p->index);
            }
            m_running[p->index] = p->live;
            // A position counts as under way only while it is live and a machine has answered.
            m_underWay[p->index] = p->live && p->answered;
        }
        recordErrors.swap(m_core->m_recordErrors);
    }
    // The metrics see each ended unit once, because the queue was emptied above.
    for (std::size_t i = 0; i < ended.size(); ++i) {
        for (const Position::Ended& unit : ended[i]) {
            m_metrics->UnitEnded(i, unit.result, unit.seconds);
            if (unit.recordFailed) {
                m_metrics->RecordFailed();
            }
        }
    }
    for (const std::size_t i : changed) {
        m_metrics->StateIs(i, m_views[i].state);
    }
    for (std::size_t i = 0; i < told.size(); ++i) {
        for (const PositionEvent& e : told[i]) {
            m_events->Told(i, e);
        }
    }
    for (const std::string& message : recordErrors) {
        m_events->RecordFailed(message);
    }
    // LimitReached and SerialsUsedUp are each told on the first step that sees the core's flag,
    // guarded by the told members.
    if (m_core->m_limitReached && !m_limitTold) {
        m_limitTold = true;
        m_events->LimitReached();
    }
    if (m_core->m_serialsUsedUp && !m_serialsTold) {
        m_serialsTold = true;
        m_events->SerialsUsedUp();
    }
    for (const std::size_t i : changed) {
        m_events->PositionChanged(i);
    }
    for (auto& p : m_core->m_positions) {
        // Only positions running as of this step are asked to look at their units.
        if (m_running[p->index]) {
            m_core->PostServe(*p);
        }
    }
    if (m_wasRunning && !Running()) {
        m_wasRunning = false;
        m_events->RunningChanged(false);
    }
}

void Station::LookAtTheDay() {
    Core& c = *m_core;
    // Nothing is done without day counting, or while m_countedDayNumber still holds the int
    // minimum.
    if (!c.m_options.countDay || c.m_countedDayNumber == std::numeric_limits<int>::min()) {
        return;
    }
    // The day number is days since 1970-01-01 on Today()'s date, so 1970-01-02 is 1.
    const int today =
        static_cast<int>(std::chrono::sys_days{c.Today().day}.time_since_epoch().count());
    // exchange keeps at most one count posted. The task clears the flag after counting, so a day
    // change seen again meanwhile posts nothing.
    if (today == c.m_countedDayNumber || c.m_countsPosted.exchange(true)) {
        return;
    }
    // Midnight, and no unit has ended since: the new day's counts are read
    // off this thread, as a unit's end would read them.
    c.m_countsThread.Post([core = &c] {
        {
            std::lock_guard<std::mutex> records(core->m_recordLock);
            core->CountsForToday();
        }
        core->m_countsPosted = false;
    });
}

bool CheckUnitId(const std::string& id, std::string& error) {
    if (id.empty()) {
        error = "an empty unit ID";
        return false;
    }
    if (id.size() > kMaxUnitIdLength) {
        error = "a unit ID of " + std::to_string(id.size()) + " characters (at most " +
                std::to_string(kMaxUnitIdLength) + ")";
        return false;
    }
    for (const char c : id) {
        // Only printable ASCII (0x20 to 0x7E) passes, so a space is allowed but a tab is refused.
        // The length is counted in chars, so 65 gives "a unit ID of 65 characters (at most 64)".
        if (c < 0x20 || c > 0x7E) {
            error = "a unit ID with a character that is not printable";
            return false;
        }
    }
    return true;
}

bool Station::BindUnitId(std::size_t index, const std::string& id, std::string& error) {
    // The index is checked before the ID, and the error numbers positions from 1.
    if (index >= m_core->m_positions.size()) {
        error = "no position " + std::to_string(index + 1);
        return false;
    }
    if (!CheckUnitId(id, error)) {
        return false;
    }
    {
        std::lock_guard<std::mutex> g(m_core->m_lock);
        Position& p = *m_core->m_positions[index];
        // A new ID replaces one bound but not yet taken.
        p.pendingId = id;
        p.view.nextUnitId = id;
        p.changed = true;
    }
    Step();
    return true;
}

bool Station::Stopping() const {
    // Stopping stays true only while some position still runs.
    return m_core->m_stopping && Running();
}

const StationSettings& Station::Settings() const {
    return m_core->m_settings;
}

bool Station::AppendEvent(const std::string& line, std::string& error) {
    const std::string& path = m_core->m_settings.record;
    // With no record file, the event is dropped and reported as written.
    if (path.empty()) {
        return true;
    }
    // The same lock as every record-file access here. The file is opened on first use if Open has
    // not opened it.
    std::lock_guard<std::mutex> records(m_core->m_recordLock);
    if (!m_core->m_records.IsOpen() && !m_core->m_records.Open(path, error)) {
        error = "opening " + path + ": " + error;
        return false;
    }
    if (!m_core->m_records.Append(line, error)) {
        error = "writing to " + path + ": " + error;
        return false;
    }
    return true;
}

bool Station::Running() const {
    // This reflects m_running as of the last Step or Start, not the positions' threads now.
    return std::any_of(m_running.begin(), m_running.end(), [](bool r) { return r; });
}

int Station::UnitsUnderWay() const {
    return static_cast<int>(std::count(m_underWay.begin(), m_underWay.end(), true));
}

PositionCounts Station::Totals() const {
    PositionCounts total;
    // Only passed and failed are summed, taken from the views of the last Step.
    for (const PositionView& v : m_views) {
        total.passed += v.counts.passed;
        total.failed += v.counts.failed;
    }
    return total;
}
