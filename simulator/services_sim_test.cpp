// Tests of the simulated service control manager, process table and Internet settings: the
// Windows behaviour the cleanup relies on, and their image sections.
#include "simulator/services_sim.h"

#include <gtest/gtest.h>

#include <cstring>

#include "simulator/internet_sim.h"
#include "simulator/machine.h"
#include "simulator/processes_sim.h"
#include "simulator/system_sim.h"

namespace sim {
namespace {

constexpr DWORD kAll = SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS | DELETE;

template <typename Area>
void ExpectImageError(const char* json, const char* message) {
  SCOPED_TRACE(json);
  SimCore core;
  Area area(core);
  try {
    area.LoadImage(nlohmann::json::parse(json), "m.json");
    ADD_FAILURE() << "accepted";
  } catch (const ImageError& e) {
    EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
  }
}

TEST(SimServices, DependantsAreListedInTheCallersBufferAfterTheSizingCall) {
  SimCore core;
  SimServices scm(core);
  scm.Add(u"Base");
  scm.Add(u"Mid").dependencies = {u"base"};
  scm.Add(u"Top").dependencies = {u"Mid"};
  scm.Add(u"Off", SERVICE_STOPPED).dependencies = {u"Base"};
  SC_HANDLE m = scm.OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE s = scm.OpenServiceW(m, u"BASE", kAll);
  ASSERT_NE(s, nullptr);
  DWORD needed = 0, count = 7;
  EXPECT_FALSE(scm.EnumDependentServicesW(s, SERVICE_ACTIVE, nullptr, 0, &needed, &count));
  EXPECT_EQ(core.LastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(count, 0u);
  // Two entries, then "Top", "", "Mid", "" with their NULs.
  EXPECT_EQ(needed, 2 * sizeof(ENUM_SERVICE_STATUSW) + (4 + 1 + 4 + 1) * sizeof(char16_t));
  const DWORD size = needed;
  std::vector<std::uint64_t> storage(needed / 8 + 1);
  auto* buffer = reinterpret_cast<ENUM_SERVICE_STATUSW*>(storage.data());
  ASSERT_TRUE(scm.EnumDependentServicesW(s, SERVICE_ACTIVE, buffer, size, &needed, &count));
  ASSERT_EQ(count, 2u);
  // A dependant's own dependants come first: the order in which they can be stopped.
  EXPECT_EQ(std::u16string(AsU16(buffer[0].lpServiceName)), u"Top");
  EXPECT_EQ(std::u16string(AsU16(buffer[1].lpServiceName)), u"Mid");
  auto* begin = reinterpret_cast<BYTE*>(buffer);
  auto* name = reinterpret_cast<BYTE*>(buffer[0].lpServiceName);
  EXPECT_GE(name, begin + 2 * sizeof(ENUM_SERVICE_STATUSW));
  EXPECT_LT(name, begin + size);

  SC_HANDLE top = scm.OpenServiceW(m, u"Top", kAll);
  EXPECT_TRUE(scm.EnumDependentServicesW(top, SERVICE_ACTIVE, nullptr, 0, &needed, &count));
  EXPECT_EQ(count, 0u);
  for (SC_HANDLE h : {top, s, m}) EXPECT_TRUE(scm.CloseServiceHandle(h));
  EXPECT_EQ(core.OpenHandleCount(), 0u);
}

TEST(SimServices, ControlsAndRightsAreCheckedAsTheManagerChecksThem) {
  SimCore core;
  SimServices scm(core);
  scm.Add(u"Base");
  scm.Add(u"Child").dependencies = {u"Base"};
  scm.Add(u"Down", SERVICE_STOPPED);
  SC_HANDLE m = scm.OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SERVICE_STATUS st{};
  SC_HANDLE queryOnly = scm.OpenServiceW(m, u"Base", SERVICE_QUERY_STATUS);
  EXPECT_FALSE(scm.ControlService(queryOnly, SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(core.LastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  SC_HANDLE base = scm.OpenServiceW(m, u"Base", kAll);
  EXPECT_FALSE(scm.ControlService(base, SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(core.LastError(), static_cast<DWORD>(ERROR_DEPENDENT_SERVICES_RUNNING));
  SC_HANDLE down = scm.OpenServiceW(m, u"Down", kAll);
  EXPECT_FALSE(scm.ControlService(down, SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(core.LastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
  EXPECT_EQ(scm.OpenServiceW(m, u"Nothing", kAll), nullptr);
  EXPECT_EQ(core.LastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  for (SC_HANDLE h : {queryOnly, base, down, m}) scm.CloseServiceHandle(h);
}

TEST(SimServices, ScriptedStopsRunOnTheVirtualClock) {
  SimCore core;
  SimServices scm(core);
  auto& revert = scm.Add(u"Revert");
  revert.onStop = SimServices::OnStop::Revert;
  revert.afterMs = 500;
  auto& slow = scm.Add(u"Slow");
  slow.afterMs = 1500;
  slow.waitHint = 250;
  SC_HANDLE m = scm.OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE r = scm.OpenServiceW(m, u"Revert", kAll);
  SC_HANDLE s = scm.OpenServiceW(m, u"Slow", kAll);
  SERVICE_STATUS st{};
  ASSERT_TRUE(scm.ControlService(r, SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
  ASSERT_TRUE(scm.ControlService(s, SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(st.dwWaitHint, 250u);
  core.Advance(499);
  scm.QueryServiceStatus(r, &st);
  EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
  core.Advance(1);
  scm.QueryServiceStatus(r, &st);
  EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  core.Advance(1000);
  scm.QueryServiceStatus(s, &st);
  EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(scm.StopOrder(), (std::vector<std::u16string>{u"Revert", u"Slow"}));
  for (SC_HANDLE h : {r, s, m}) scm.CloseServiceHandle(h);
}

TEST(SimServices, ADeletedServiceGoesOnceStoppedAndNoHandleIsOpen) {
  SimCore core;
  SimServices scm(core);
  scm.Add(u"Svc").afterMs = 100;
  SC_HANDLE m = scm.OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE a = scm.OpenServiceW(m, u"Svc", kAll);
  SC_HANDLE b = scm.OpenServiceW(m, u"Svc", DELETE);
  ASSERT_TRUE(scm.DeleteService(b));
  EXPECT_FALSE(scm.DeleteService(b));
  EXPECT_EQ(core.LastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
  scm.CloseServiceHandle(b);
  EXPECT_TRUE(scm.Exists(u"Svc"));  // still running
  SERVICE_STATUS st{};
  scm.ControlService(a, SERVICE_CONTROL_STOP, &st);
  core.Advance(100);
  EXPECT_TRUE(scm.Exists(u"Svc"));  // a handle is still open
  scm.CloseServiceHandle(a);
  EXPECT_FALSE(scm.Exists(u"Svc"));
  scm.CloseServiceHandle(m);
}

TEST(SimServices, Image) {
  const auto image = nlohmann::json::parse(R"([
    {"name": "ZelClient", "displayName": "Zel Client", "state": "stop_pending", "waitHint": 1000,
     "changeAfterMs": 8000, "changeTo": "running"},
    {"name": "Child", "dependencies": ["ZelClient"], "onStop": "hang"},
    {"name": "Stubborn", "onStop": "refuse", "refuseCode": 1052, "deniedAccess": 65536},
    {"name": "Slow", "afterMs": 3000, "markedForDelete": true}
  ])");
  SimCore core;
  SimServices scm(core);
  scm.LoadImage(image, "m.json");
  EXPECT_EQ(scm.SaveImage(), image);
  ExpectImageError<SimServices>(R"({})", "m.json: /services: must be an array");
  ExpectImageError<SimServices>(R"([{"state": "running"}])", "m.json: /services/0/name:");
  ExpectImageError<SimServices>(R"([{"name": "a"}, {"name": "A"}])", "m.json: /services/1/name: named twice");
  ExpectImageError<SimServices>(R"([{"name": "a", "state": "up"}])", "m.json: /services/0/state:");
  ExpectImageError<SimServices>(R"([{"name": "a", "onStop": "explode"}])", "m.json: /services/0/onStop:");
  ExpectImageError<SimServices>(R"([{"name": "a", "waitHint": -1}])", "m.json: /services/0/waitHint:");
  ExpectImageError<SimServices>(R"([{"name": "a", "changeTo": "stopped"}])", "m.json: /services/0/changeTo:");
  ExpectImageError<SimServices>(R"([{"name": "a", "colour": 1}])", "m.json: /services/0/colour: unknown field");
}

TEST(SimProcesses, SnapshotsOpenAndTerminate) {
  SimCore core;
  SimProcesses table(core);
  table.Add(4, u"Agent.exe");
  table.Add(8, u"Gone.exe").exitsBeforeOpen = true;
  table.Add(12, u"Guarded.exe").isProtected = true;
  HANDLE snap = table.CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snap, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W e{};
  EXPECT_FALSE(table.Process32FirstW(snap, &e));  // dwSize not set
  EXPECT_EQ(core.LastError(), 24u);
  e.dwSize = sizeof(e);
  std::vector<std::u16string> names;
  for (BOOL ok = table.Process32FirstW(snap, &e); ok; ok = table.Process32NextW(snap, &e)) {
    names.push_back(AsU16(e.szExeFile));
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Agent.exe", u"Gone.exe", u"Guarded.exe"}));
  EXPECT_EQ(table.OpenProcess(PROCESS_TERMINATE, FALSE, 8), nullptr);
  EXPECT_EQ(core.LastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(table.Running(8));
  EXPECT_EQ(table.OpenProcess(PROCESS_TERMINATE, FALSE, 12), nullptr);
  EXPECT_EQ(core.LastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  HANDLE readOnly = table.OpenProcess(0x0400, FALSE, 4);
  EXPECT_FALSE(table.TerminateProcess(readOnly, 0));
  HANDLE h = table.OpenProcess(PROCESS_TERMINATE, FALSE, 4);
  EXPECT_TRUE(table.TerminateProcess(h, 3));
  EXPECT_FALSE(table.Running(4));
  ASSERT_EQ(table.Terminated().size(), 1u);
  EXPECT_EQ(table.Terminated()[0].exitCode, 3u);

  const auto image = nlohmann::json::parse(
      R"([{"pid": 4, "image": "Agent.exe"}, {"pid": 5, "image": "x.exe", "protected": true, "exitsBeforeOpen": true}])");
  SimProcesses loaded(core);
  loaded.LoadImage(image, "m.json");
  EXPECT_EQ(loaded.SaveImage(), image);
  ExpectImageError<SimProcesses>(R"([{"image": "a.exe"}])", "m.json: /processes/0/pid:");
  ExpectImageError<SimProcesses>(R"([{"pid": 0, "image": "a.exe"}])", "m.json: /processes/0/pid:");
  ExpectImageError<SimProcesses>(R"([{"pid": 1, "image": "a"}, {"pid": 1, "image": "b"}])", "m.json: /processes/1/pid: used twice");
  ExpectImageError<SimProcesses>(R"([{"pid": 1}])", "m.json: /processes/0/image:");
}

TEST(SimInternet, RecordsEveryListAndKeepsTheLanSettings) {
  SimCore core;
  SimInternet inet(core);
  std::u16string server = u"proxy:80";
  INTERNET_PER_CONN_OPTIONW o[2]{};
  o[0].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
  o[0].Value.pszValue = AsWide(server.data());
  o[1].dwOption = INTERNET_PER_CONN_FLAGS;
  o[1].Value.dwValue = PROXY_TYPE_PROXY;
  INTERNET_PER_CONN_OPTION_LISTW list{sizeof(list), nullptr, 2, 0, o};
  EXPECT_TRUE(inet.InternetSetOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, sizeof(list)));
  EXPECT_EQ(inet.Settings().proxyServer, u"proxy:80");
  EXPECT_EQ(inet.Settings().flags, static_cast<DWORD>(PROXY_TYPE_PROXY));
  ASSERT_EQ(inet.Calls().size(), 1u);
  EXPECT_EQ(inet.Calls()[0].options.size(), 2u);
  EXPECT_EQ(core.Calls().back().args, "0x0, 75, [2=\"proxy:80\" 1=0x2], " + std::to_string(sizeof(list)));

  list.dwSize = 12;  // a wrong header size is refused
  EXPECT_FALSE(inet.InternetSetOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, sizeof(list)));
  EXPECT_EQ(core.LastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  list.dwSize = sizeof(list);
  inet.refuse = true;
  EXPECT_FALSE(inet.InternetSetOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, sizeof(list)));
  EXPECT_EQ(inet.Calls().size(), 3u);

  const auto image = nlohmann::json::parse(
      R"({"flags": 3, "proxyServer": "p:1", "bypass": "<local>", "autoConfigUrl": "http://x", "refuse": true})");
  SimInternet loaded(core);
  loaded.LoadImage(image, "m.json");
  EXPECT_EQ(loaded.SaveImage(), image);
  ExpectImageError<SimInternet>(R"({"flags": "direct"})", "m.json: /internet/flags:");
  ExpectImageError<SimInternet>(R"({"proxy": "p"})", "m.json: /internet/proxy: unknown field");
}

}  // namespace
}  // namespace sim
