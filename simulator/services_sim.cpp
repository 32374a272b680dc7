// The simulated service control manager (see services_sim.h).
#include "simulator/services_sim.h"

#include <algorithm>
#include <cstring>

#include "simulator/machine.h"
#include "simulator/utf8_text.h"

namespace sim {
namespace {

constexpr const char* kManagerKind = "scm";
constexpr const char* kServiceKind = "service";
constexpr DWORD kErrorInvalidName = 123;

struct StateName {
  DWORD state;
  const char* name;
};
const StateName kStates[] = {
    {SERVICE_STOPPED, "stopped"},           {SERVICE_START_PENDING, "start_pending"},
    {SERVICE_STOP_PENDING, "stop_pending"}, {SERVICE_RUNNING, "running"},
    {SERVICE_CONTINUE_PENDING, "continue_pending"}, {SERVICE_PAUSE_PENDING, "pause_pending"},
    {SERVICE_PAUSED, "paused"},
};

const char* StateText(DWORD state) {
  for (const auto& s : kStates) {
    if (s.state == state) return s.name;
  }
  return "running";
}

bool StateFromText(const std::string& text, DWORD* state) {
  for (const auto& s : kStates) {
    if (text == s.name) {
      *state = s.state;
      return true;
    }
  }
  return false;
}

const char* OnStopText(SimServices::OnStop o) {
  switch (o) {
    case SimServices::OnStop::Hang:
      return "hang";
    case SimServices::OnStop::Revert:
      return "revert";
    case SimServices::OnStop::Refuse:
      return "refuse";
    default:
      return "stop";
  }
}

}  // namespace

SimServices::SimServices(SimCore& core) : core_(core) {}
SimServices::~SimServices() = default;

BOOL SimServices::Fail(DWORD code) {
  core_.SetLastError(code);
  return FALSE;
}

SimServices::Service& SimServices::Add(const std::u16string& name, DWORD state) {
  if (Service* s = Get(name)) {
    s->state = state;
    return *s;
  }
  Service s;
  s.name = name;
  s.state = state;
  services_.push_back(s);
  return services_.back();
}

SimServices::Service* SimServices::Get(const std::u16string& name) {
  Update();
  for (Service& s : services_) {
    if (EqualNoCase(s.name, name)) return &s;
  }
  return nullptr;
}

bool SimServices::Exists(const std::u16string& name) { return Get(name) != nullptr; }

void SimServices::Update() {
  for (Service& s : services_) {
    if (s.changeAtMs && core_.Now() >= *s.changeAtMs) {
      s.state = s.changeTo;
      s.changeAtMs.reset();
    }
  }
  // A service marked for deletion goes once it is stopped and no handle to it is open.
  services_.remove_if([&](const Service& s) {
    if (!s.markedForDelete || s.state != SERVICE_STOPPED) return false;
    for (const auto& [object, o] : opens_) {
      if (EqualNoCase(o.service, s.name)) return false;
    }
    return true;
  });
}

SimServices::Service* SimServices::FromHandle(SC_HANDLE handle, DWORD need, DWORD* error) {
  std::string kind;
  std::uint64_t object = 0;
  if (!core_.LookupHandle(reinterpret_cast<std::uintptr_t>(handle), &kind, &object) ||
      kind != kServiceKind || opens_.count(object) == 0) {
    *error = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  const Open& o = opens_[object];
  if ((o.access & need) != need) {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  Update();
  for (Service& s : services_) {
    if (EqualNoCase(s.name, o.service)) return &s;
  }
  *error = ERROR_INVALID_HANDLE;
  return nullptr;
}

void SimServices::FillStatus(const Service& s, SERVICE_STATUS* status) const {
  if (status == nullptr) return;
  *status = SERVICE_STATUS{};
  status->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status->dwCurrentState = s.state;
  status->dwControlsAccepted = s.state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  status->dwWaitHint = s.waitHint;
}

// Every service that depends on `name`, directly or through others; a dependant's own
// dependants come before it (the order in which they are stopped).
void SimServices::Dependants(const std::u16string& name, std::vector<Service*>* out) {
  for (Service& s : services_) {
    bool depends = std::any_of(s.dependencies.begin(), s.dependencies.end(),
                               [&](const std::u16string& d) { return EqualNoCase(d, name); });
    if (!depends || std::find(out->begin(), out->end(), &s) != out->end()) continue;
    if (out->size() > services_.size()) return;  // a dependency cycle
    Dependants(s.name, out);
    if (std::find(out->begin(), out->end(), &s) == out->end()) out->push_back(&s);
  }
}

SC_HANDLE SimServices::OpenSCManagerW(const char16_t* machine, const char16_t* database,
                                      DWORD desired) {
  if (auto f = core_.Enter("OpenSCManagerW",
                           ArgText(machine) + ", " + ArgText(database) + ", " + ArgHex(desired))) {
    core_.SetLastError(static_cast<DWORD>(*f));
    return nullptr;
  }
  if (machine != nullptr && machine[0] != 0) {
    core_.SetLastError(1722);  // RPC_S_SERVER_UNAVAILABLE: no other machine is reachable
    return nullptr;
  }
  if (desired & managerDeniedAccess) {
    core_.SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::uint64_t object = nextObject_++;
  opens_[object] = Open{std::u16string(), desired};
  return reinterpret_cast<SC_HANDLE>(core_.NewHandle(kManagerKind, object));
}

SC_HANDLE SimServices::OpenServiceW(SC_HANDLE manager, const char16_t* name, DWORD desired) {
  if (auto f = core_.Enter("OpenServiceW",
                           ArgText(manager) + ", " + ArgText(name) + ", " + ArgHex(desired))) {
    core_.SetLastError(static_cast<DWORD>(*f));
    return nullptr;
  }
  std::string kind;
  if (!core_.LookupHandle(reinterpret_cast<std::uintptr_t>(manager), &kind, nullptr) ||
      kind != kManagerKind) {
    core_.SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (name == nullptr || name[0] == 0) {
    core_.SetLastError(kErrorInvalidName);
    return nullptr;
  }
  Service* s = Get(name);
  if (s == nullptr) {
    core_.SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  if (desired & s->deniedAccess) {
    core_.SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::uint64_t object = nextObject_++;
  opens_[object] = Open{s->name, desired};
  return reinterpret_cast<SC_HANDLE>(core_.NewHandle(kServiceKind, object));
}

BOOL SimServices::QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  if (auto f = core_.Enter("QueryServiceStatus", ArgText(service))) {
    return Fail(static_cast<DWORD>(*f));
  }
  DWORD err = 0;
  Service* s = FromHandle(service, SERVICE_QUERY_STATUS, &err);
  if (s == nullptr) return Fail(err);
  if (status == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  FillStatus(*s, status);
  return TRUE;
}

BOOL SimServices::ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  if (auto f = core_.Enter("ControlService", ArgText(service) + ", " + ArgText(control))) {
    return Fail(static_cast<DWORD>(*f));
  }
  if (control != SERVICE_CONTROL_STOP) return Fail(ERROR_INVALID_SERVICE_CONTROL);
  DWORD err = 0;
  Service* s = FromHandle(service, SERVICE_STOP, &err);
  if (s == nullptr) return Fail(err);
  if (status == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  FillStatus(*s, status);
  if (s->state == SERVICE_STOPPED) return Fail(ERROR_SERVICE_NOT_ACTIVE);
  if (s->state == SERVICE_STOP_PENDING || s->state == SERVICE_START_PENDING) {
    return Fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  }
  std::vector<Service*> deps;
  Dependants(s->name, &deps);
  for (Service* d : deps) {
    if (d->state != SERVICE_STOPPED) return Fail(ERROR_DEPENDENT_SERVICES_RUNNING);
  }
  if (s->onStop == OnStop::Refuse) return Fail(s->refuseCode);
  ++s->stopControls;
  stopOrder_.push_back(s->name);
  switch (s->onStop) {
    case OnStop::Stop:
      if (s->afterMs == 0) {
        s->state = SERVICE_STOPPED;
        s->changeAtMs.reset();
      } else {
        s->state = SERVICE_STOP_PENDING;
        s->changeAtMs = core_.Now() + s->afterMs;
        s->changeTo = SERVICE_STOPPED;
      }
      break;
    case OnStop::Hang:
      s->state = SERVICE_STOP_PENDING;
      s->changeAtMs.reset();
      break;
    case OnStop::Revert:
      s->state = SERVICE_STOP_PENDING;
      s->changeAtMs = core_.Now() + s->afterMs;
      s->changeTo = SERVICE_RUNNING;
      break;
    case OnStop::Refuse:
      break;
  }
  FillStatus(*s, status);
  return TRUE;
}

BOOL SimServices::EnumDependentServicesW(SC_HANDLE service, DWORD state,
                                         ENUM_SERVICE_STATUSW* buffer, DWORD bufSize,
                                         DWORD* bytesNeeded, DWORD* count) {
  if (auto f = core_.Enter("EnumDependentServicesW", ArgText(service) + ", " + ArgText(state) +
                                                         ", " + ArgText(bufSize))) {
    return Fail(static_cast<DWORD>(*f));
  }
  DWORD err = 0;
  Service* s = FromHandle(service, SERVICE_ENUMERATE_DEPENDENTS, &err);
  if (s == nullptr) return Fail(err);
  if (bytesNeeded == nullptr || count == nullptr || state == 0 || state > SERVICE_STATE_ALL) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::vector<Service*> all, chosen;
  Dependants(s->name, &all);
  for (Service* d : all) {
    bool active = d->state != SERVICE_STOPPED;
    if ((active && (state & SERVICE_ACTIVE)) || (!active && (state & SERVICE_INACTIVE))) {
      chosen.push_back(d);
    }
  }
  std::size_t needed = chosen.size() * sizeof(ENUM_SERVICE_STATUSW);
  for (Service* d : chosen) {
    needed += (d->name.size() + 1 + d->displayName.size() + 1) * sizeof(char16_t);
  }
  *count = 0;
  if (needed > bufSize || (needed > 0 && buffer == nullptr)) {
    *bytesNeeded = static_cast<DWORD>(needed);
    return Fail(ERROR_MORE_DATA);
  }
  *bytesNeeded = 0;
  auto* text = reinterpret_cast<char16_t*>(reinterpret_cast<BYTE*>(buffer) +
                                           chosen.size() * sizeof(ENUM_SERVICE_STATUSW));
  auto put = [&](const std::u16string& s) {
    char16_t* start = text;
    std::memcpy(text, s.c_str(), (s.size() + 1) * sizeof(char16_t));
    text += s.size() + 1;
    return AsWide(start);
  };
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    buffer[i].lpServiceName = put(chosen[i]->name);
    buffer[i].lpDisplayName = put(chosen[i]->displayName);
    FillStatus(*chosen[i], &buffer[i].ServiceStatus);
  }
  *count = static_cast<DWORD>(chosen.size());
  return TRUE;
}

BOOL SimServices::DeleteService(SC_HANDLE service) {
  if (auto f = core_.Enter("DeleteService", ArgText(service))) return Fail(static_cast<DWORD>(*f));
  DWORD err = 0;
  Service* s = FromHandle(service, DELETE, &err);
  if (s == nullptr) return Fail(err);
  if (s->markedForDelete) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  s->markedForDelete = true;
  return TRUE;
}

BOOL SimServices::CloseServiceHandle(SC_HANDLE handle) {
  if (auto f = core_.Enter("CloseServiceHandle", ArgText(handle))) {
    return Fail(static_cast<DWORD>(*f));
  }
  auto value = reinterpret_cast<std::uintptr_t>(handle);
  std::string kind;
  std::uint64_t object = 0;
  if (!core_.LookupHandle(value, &kind, &object) ||
      (kind != kManagerKind && kind != kServiceKind)) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  core_.CloseHandleValue(value);
  opens_.erase(object);
  Update();
  return TRUE;
}

// ----- image -----

void SimServices::LoadImage(const nlohmann::json& section, const std::string& where) {
  auto fail = [&](const std::string& at, const std::string& what) {
    throw ImageError(where + ": /services" + at + ": " + what);
  };
  if (!section.is_array()) fail("", "must be an array of services");
  for (std::size_t i = 0; i < section.size(); ++i) {
    const auto& e = section[i];
    std::string at = "/" + std::to_string(i);
    if (!e.is_object()) fail(at, "must be an object");
    static const char* known[] = {"name",     "displayName", "state",      "waitHint",
                                  "dependencies", "onStop",  "afterMs",    "refuseCode",
                                  "deniedAccess", "markedForDelete", "changeAfterMs",
                                  "changeTo"};
    for (auto it = e.begin(); it != e.end(); ++it) {
      if (std::none_of(std::begin(known), std::end(known),
                       [&](const char* k) { return it.key() == k; })) {
        fail(at + "/" + it.key(), "unknown field");
      }
    }
    auto text = [&](const char* field, std::u16string* out) {
      if (!e.contains(field)) return false;
      if (!e[field].is_string()) fail(at + "/" + field, "must be a string");
      if (!utf8::Utf8ToU16(e[field].get<std::string>(), out)) fail(at + "/" + field, "not UTF-8");
      return true;
    };
    auto number = [&](const char* field, DWORD* out) {
      if (!e.contains(field)) return false;
      if (!e[field].is_number_unsigned() || e[field].get<std::uint64_t>() > 0xFFFFFFFFull) {
        fail(at + "/" + field, "must be a 32-bit unsigned integer");
      }
      *out = e[field].get<DWORD>();
      return true;
    };
    Service s;
    if (!text("name", &s.name) || s.name.empty()) fail(at + "/name", "a service needs a name");
    for (const Service& other : services_) {
      if (EqualNoCase(other.name, s.name)) fail(at + "/name", "named twice");
    }
    text("displayName", &s.displayName);
    if (e.contains("state")) {
      if (!e["state"].is_string() || !StateFromText(e["state"].get<std::string>(), &s.state)) {
        fail(at + "/state", "must be one of stopped, start_pending, stop_pending, running, "
                            "continue_pending, pause_pending, paused");
      }
    }
    number("waitHint", &s.waitHint);
    if (e.contains("dependencies")) {
      const auto& d = e["dependencies"];
      if (!d.is_array()) fail(at + "/dependencies", "must be an array of service names");
      for (std::size_t k = 0; k < d.size(); ++k) {
        if (!d[k].is_string()) fail(at + "/dependencies/" + std::to_string(k), "must be a string");
        std::u16string name;
        if (!utf8::Utf8ToU16(d[k].get<std::string>(), &name)) {
          fail(at + "/dependencies/" + std::to_string(k), "not UTF-8");
        }
        s.dependencies.push_back(name);
      }
    }
    if (e.contains("onStop")) {
      std::string o = e["onStop"].is_string() ? e["onStop"].get<std::string>() : "";
      if (o == "stop") {
        s.onStop = OnStop::Stop;
      } else if (o == "hang") {
        s.onStop = OnStop::Hang;
      } else if (o == "revert") {
        s.onStop = OnStop::Revert;
      } else if (o == "refuse") {
        s.onStop = OnStop::Refuse;
      } else {
        fail(at + "/onStop", "must be \"stop\", \"hang\", \"revert\" or \"refuse\"");
      }
    }
    number("afterMs", &s.afterMs);
    number("refuseCode", &s.refuseCode);
    number("deniedAccess", &s.deniedAccess);
    if (e.contains("markedForDelete")) {
      if (!e["markedForDelete"].is_boolean()) fail(at + "/markedForDelete", "must be true or false");
      s.markedForDelete = e["markedForDelete"].get<bool>();
    }
    DWORD after = 0;
    if (number("changeAfterMs", &after)) s.changeAtMs = core_.Now() + after;
    if (e.contains("changeTo")) {
      if (!s.changeAtMs) fail(at + "/changeTo", "needs changeAfterMs");
      if (!e["changeTo"].is_string() ||
          !StateFromText(e["changeTo"].get<std::string>(), &s.changeTo)) {
        fail(at + "/changeTo", "must be a service state");
      }
    } else if (s.changeAtMs) {
      fail(at + "/changeAfterMs", "needs changeTo");
    }
    services_.push_back(s);
  }
}

nlohmann::json SimServices::SaveImage() const {
  nlohmann::json out = nlohmann::json::array();
  for (const Service& s : services_) {
    nlohmann::json j = nlohmann::json::object();
    j["name"] = utf8::U16ToUtf8(s.name);
    if (!s.displayName.empty()) j["displayName"] = utf8::U16ToUtf8(s.displayName);
    if (s.state != SERVICE_RUNNING) j["state"] = StateText(s.state);
    if (s.waitHint != 0) j["waitHint"] = s.waitHint;
    if (!s.dependencies.empty()) {
      nlohmann::json d = nlohmann::json::array();
      for (const auto& n : s.dependencies) d.push_back(utf8::U16ToUtf8(n));
      j["dependencies"] = d;
    }
    if (s.onStop != OnStop::Stop) j["onStop"] = OnStopText(s.onStop);
    if (s.afterMs != 0) j["afterMs"] = s.afterMs;
    if (s.refuseCode != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) j["refuseCode"] = s.refuseCode;
    if (s.deniedAccess != 0) j["deniedAccess"] = s.deniedAccess;
    if (s.markedForDelete) j["markedForDelete"] = true;
    if (s.changeAtMs) {
      std::uint64_t now = core_.Now();
      j["changeAfterMs"] = *s.changeAtMs > now ? *s.changeAtMs - now : 0;
      j["changeTo"] = StateText(s.changeTo);
    }
    out.push_back(j);
  }
  return out;
}

}  // namespace sim
