#include "json/JsonText.h"
#include "local/AlarmSettings.h"
#include "local/IniCheck.h"
#include "local/PushTargets.h"
#include "local/SectionReader.h"
#include "support/HostProfile.h"
#include "support/KeyFileLimit.h"
#include "tests/local/FakeAgent.h"
#include "tests/support/Testing.h"

namespace {

TEST(HttpUrlTest, AWholeAddressOfAServerIsOne) {
  for (const char* good : {"http://a", "HTTPS://h.example:443/api/v1/write?x=1", "http://[::1]:9/",
                           "http://10.0.0.1", "https://h/p@q:r", "http://h:65535"}) {
    EXPECT_TRUE(IsHttpUrl(good)) << good;
  }
  for (const std::string& bad :
       CutAt(',',
             ",h,http:/h,ftp://h,://h,http://,http:///x,http://:80,http://h:,http://h:0,"
             "http://h:65536,http://h:-1,http://h:x,http://[::1,http://[],http://[h],"
             "http://u:p@h,http://h/ x,http://h/\xC3\xA4,http://h#f,http://h\x01,"
             "javascript://h")) {
    EXPECT_FALSE(IsHttpUrl(bad)) << bad;
  }
}

class SendingSettingsTest : public ::testing::Test {
 protected:
  static std::unique_ptr<LocalIniFile> Open(const std::string& text) {
    std::ofstream("a.ini") << text;
    std::string error;
    auto ini = LocalIniFile::Open(".", "a.ini", error);
    EXPECT_NE(ini, nullptr) << error;
    return ini;
  }
  static std::vector<std::string> Told(const std::vector<IniProblem>& problems) {
    std::vector<std::string> told;
    for (const IniProblem& problem : problems) {
      told.push_back(std::to_string(problem.line) + " " + problem.text);
    }
    return told;
  }

  const ScratchDirectory m_directory;
};

TEST_F(SendingSettingsTest, TargetsAreToldAsTheyStandAndByTheirDefaults) {
  const auto ini = Open(
      "[Push]\nUrl = http://h/w\n[Node]\nHistory Days = 3\n[push.Far-1]\nUrl = https://f\nRecords "
      "= "
      "PI,FSL\n"
      "Names = NODE\nUser = u\nPassword File = p\nCertificate Authority = a\nClient Certificate = "
      "c\nClient Key = k\nLabels = site = north , rack=a=b\nMegabytes per Second = 0.5\nBatch = "
      "100\n"
      "Days = 14\n[PUSH.t]\nToken File = t\n[Push.T]\nUrl = http://t\n");
  EXPECT_THAT(PushProblems(*ini), IsEmpty());
  std::string text;
  for (const PushSettings& push : ReadPushSettings(*ini)) {
    text += JsonText(PushJson(push, push.records.value_or(std::vector<std::string>{"*"}),
                              [](const std::string& path) { return path + "!"; })) +
            '\n';
  }
  EXPECT_EQ(
      text,
      R"({"name":"push","url":"http://h/w","records":["*"],"names":"agent","user":"","password_file":"!","token_file":"!","authority":"!","client_certificate":"!","client_key":"!","labels":{},"bytes_per_second":0,"batch":10000,"days":0}
{"name":"Far-1","url":"https://f","records":["PI","FSL"],"names":"node","user":"u","password_file":"p!","token_file":"!","authority":"a!","client_certificate":"c!","client_key":"k!","labels":{"site":"north","rack":"a=b"},"bytes_per_second":524288,"batch":100,"days":14}
{"name":"t","url":"http://t","records":["*"],"names":"agent","user":"","password_file":"!","token_file":"t!","authority":"!","client_certificate":"!","client_key":"!","labels":{},"bytes_per_second":0,"batch":10000,"days":0}
)");
}

TEST_F(SendingSettingsTest, ATargetWithAFaultIsLeftOutAndTheOthersGoOn) {
  const struct {
    std::string lines;  ///< behind a good "Url"
    std::string told;   ///< without what all have
  } rows[] = {
      {"Names = x", R"(3 [Push.b]: "Names" must be agent or node, not "x")"},
      {"User = u", R"(3 [Push.b]: "User" needs "Password File" beside it)"},
      {"Password File = u", R"(3 [Push.b]: "Password File" needs "User" beside it)"},
      {"User = u:v\nPassword File = p",
       R"(3 [Push.b]: "User" must be a name without a colon, not "u:v")"},
      {"User = u\nPassword File = p\nToken File = t",
       R"(5 [Push.b]: "Token File" and "Password File" exclude each other)"},
      {"Client Key = k", R"(3 [Push.b]: "Client Key" needs "Client Certificate" beside it)"},
      {"Labels = 1a=b", ""},
      {"Labels = __name__=b", ""},
      {"Labels = a=", ""},
      {"Labels = a", ""},
      {"Labels = a=1,a=2", ""},
      {"Labels = a=\xFF", ""},
      {"Megabytes per Second = -1", ""},
      {"Megabytes per Second = nan", ""},
      {"Megabytes per Second = 0.0001", ""},
      {"Megabytes per Second = 1x", ""},
      {"Batch = 99", R"(3 [Push.b]: "Batch" must be 100 to 100000, not "99")"},
      {"Days = 1.5", ""},
      {"Lables = a=b", R"(3 [Push.b]: no setting "Lables")"},
      {"User = a\x01", ""},
      {"User = a\x01\nPassword File = p", R"(3 [Push.b]: "User" holds control characters)"},
      {"Token File = " + std::string(5000, 'x'), ""},
  };
  for (const auto& row : rows) {
    const auto ini =
        Open("[Push.b]\nUrl = http://h\n" + row.lines + "\n[Push.good]\nUrl = http://h\n");
    const std::vector<std::string> told = Told(PushProblems(*ini));
    ASSERT_EQ(told.size(), 1U) << row.lines;
    EXPECT_TRUE(told[0].ends_with("; nothing is pushed there")) << told[0];
    EXPECT_TRUE(row.told.empty() || told[0].starts_with(row.told)) << told[0];
    const auto good = ReadPushSettings(*ini);
    ASSERT_EQ(good.size(), 1U) << row.lines;
    EXPECT_EQ(good[0].name, "good");
  }
  const auto ini = Open(
      "[Push.]\nUrl = http://h\n[Push.a b]\nUrl = http://h\n[Push]\nDays = 1\n[Push.push]\nUrl = "
      "http://u:secret@h\n[Pusher]\nUrl = x\n[Push/x]\nUrl = y\n");
  EXPECT_THAT(Told(PushProblems(*ini)),
              ElementsAre("2 [Push.]: a name has 1 to 64 letters, digits, - and _; nothing is "
                          "pushed there",
                          "4 [Push.a b]: a name has 1 to 64 letters, digits, - and _; nothing is "
                          "pushed there",
                          "6 [Push]: there must be a \"Url\"; nothing is pushed there",
                          "8 [Push.push]: \"Url\" must be http://HOST... or https://HOST..., "
                          "without a user and a #; nothing is pushed there",
                          "8 [Push.push]: its name is taken already; nothing is pushed there"));
  EXPECT_THAT(ReadPushSettings(*ini), IsEmpty());
  std::string many;
  for (std::size_t i = 0; i < kMostPushTargets + 2; ++i) {
    many += "[Push.n" + std::to_string(i) + "]\nUrl = http://h\n";
  }
  EXPECT_EQ(ReadPushSettings(*Open(many)).size(), kMostPushTargets);
  EXPECT_EQ(PushProblems(*Open(many)).size(), 2U);
}

constexpr RecordLayout kUntimedLayout{"UNTIMED", "recordFake", '4', sizeof(recordFake),
                                      std::span(kFakeFields).subspan(2)};
constexpr RecordLayout kNodeNamedLayout{"FSL", "recordFake", '4', sizeof(recordFake), kFakeFields};

TEST_F(SendingSettingsTest, TargetsAreSentTheRecordsThatCanBePushed) {
  PublishFakeRecords();
  LayoutRegistry::Instance().Publish(kUntimedLayout);
  LayoutRegistry::Instance().Publish(kNodeNamedLayout);
  LayoutRegistry::Instance().PublishListing(
      {{"FAKE", '4', true}, {"IDLE", '3', false}, {"UNTIMED", '4', true}, {"FSL", '4', true}});
  const struct {
    HostProfile profile;
    const char* lines;  ///< of section Push.b
    std::vector<std::string> records;
    std::vector<std::string> told;
  } rows[] = {
      {HostProfile::kClassic,
       "Records = FAKE NONE FAKE IDLE",
       {"FAKE"},
       {"3 [Push.b]: the record NONE is unknown", "3 [Push.b]: the record IDLE is not served"}},
      {HostProfile::kClassic,
       "Records = NONE UNTIMED",
       {},
       {"3 [Push.b]: there is no record to push: the record NONE is unknown, the record UNTIMED is "
        "not kept; nothing is pushed there"}},
      {HostProfile::kClassic,
       "Records = ,",
       {},
       {"3 [Push.b]: there is no record to push; nothing is pushed there"}},
      {HostProfile::kClassic,
       "Records = FSL\nNames = node",
       {},
       {"4 [Push.b]: the names of the node exporter take the host profile modern; nothing is "
        "pushed "
        "there"}},
      {HostProfile::kModern,
       "Names = node\nRecords = FAKE FSL",
       {"FSL"},
       {"4 [Push.b]: the record FAKE has no names of the node exporter"}},
      {HostProfile::kModern, "Names = node", {"FSL"}, {}},
      {HostProfile::kModern, "", {"FSL"}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.lines);
    g_hostProfile = row.profile;
    const PushTargets read =
        ReadPushTargets(*Open("[Push.b]\nUrl = http://h\n" + std::string(row.lines) +
                              "\n[Push.good]\nUrl = http://h\nRecords = FAKE\n"));
    g_hostProfile = HostProfile::kClassic;
    EXPECT_EQ(Told(read.problems), row.told);
    EXPECT_EQ(read.targets.front().records,
              row.records.empty() ? std::vector<std::string>{"FAKE"} : row.records);
    EXPECT_EQ(read.targets.size(), row.records.empty() ? 1U : 2U);
  }
}

TEST_F(SendingSettingsTest, FilesThatCanNotServeAreToldAndLeaveNothingOut) {
  std::filesystem::create_directories("keys/folder");
  const auto write = [](const std::string& name, const std::string& text, mode_t mode) {
    std::ofstream("keys/" + name) << text;
    EXPECT_EQ(::chmod(("keys/" + name).c_str(), mode), 0);
  };
  write("secret", "s\n", 0640);
  write("open", "s\n", 0604);
  write("pem", "text\n-----BEGIN CERTIFICATE-----\nYQ==\n-----END CERTIFICATE-----\n", 0644);
  write("torn", "-----BEGIN CERTIFICATE-----\nYWJ\n-----END CERTIFICATE-----\n", 0644);
  write("cut", "-----BEGIN CERTIFICATE-----\nYWJj\n", 0644);
  write("key", "-----BEGIN EC PRIVATE KEY-----\nYWI=\n-----END EC PRIVATE KEY-----\n", 0600);
  write("shared", "s\n", 0660);
  write("empty", "\ns\n", 0600);
  write("bytes", "s\x01\n", 0600);
  write("locked",
        "-----BEGIN ENCRYPTED PRIVATE KEY-----\nYWI=\n-----END ENCRYPTED PRIVATE KEY-----\n", 0600);
  write("long", "-----BEGIN CERTIFICATE-----\n", 0600);
  std::filesystem::resize_file("keys/long", kMostKeyFileBytes + 1);
  ASSERT_EQ(::mkfifo("keys/pipe", 0600), 0);
  const struct {
    const char* lines;  ///< behind "Url"
    std::vector<std::string> told;
  } rows[] = {
      {"User = u\nPassword File = secret\nCertificate Authority = pem\nClient Certificate = "
       "pem\nClient Key = key",
       {}},
      {"Token File = secret", {}},
      {"Token File = none", {R"(3 [Push.b]: "Token File": keys/none is not there)"}},
      {"Token File = pipe", {R"(3 [Push.b]: "Token File": keys/pipe is no regular file)"}},
      {"Token File = folder", {R"(3 [Push.b]: "Token File": keys/folder is no regular file)"}},
      {"Token File = long",
       {R"(3 [Push.b]: "Token File": keys/long is longer than 1000000 bytes)"}},
      {"User = u\nPassword File = open",
       {R"(4 [Push.b]: "Password File": keys/open can be reached by others; "chmod o=" ends that)"}},
      {"User = u\nPassword File = shared",
       {R"(4 [Push.b]: "Password File": keys/shared can be written to by its group; "chmod g-wx" ends that)"}},
      {"Token File = empty",
       {R"(3 [Push.b]: "Token File": keys/empty has a first line that is no token)"}},
      {"User = u\nPassword File = bytes",
       {R"(4 [Push.b]: "Password File": keys/bytes has a first line that is no password)"}},
      {"Client Key = locked\nClient Certificate = pem",
       {R"(3 [Push.b]: "Client Key": keys/locked holds a private key that needs a password)"}},
      {"Certificate Authority = key\nClient Key = pem\nClient Certificate = secret",
       {R"(3 [Push.b]: "Certificate Authority": keys/key holds no certificate as PEM)",
        R"(5 [Push.b]: "Client Certificate": keys/secret holds no certificate as PEM)",
        R"(4 [Push.b]: "Client Key": keys/pem can be reached by others; "chmod o=" ends that)"}},
      {"Certificate Authority = torn",
       {R"(3 [Push.b]: "Certificate Authority": keys/torn holds no certificate as PEM)"}},
      {"Certificate Authority = cut",
       {R"(3 [Push.b]: "Certificate Authority": keys/cut holds no certificate as PEM)"}},
      {"Client Key = secret\nClient Certificate = pem",
       {R"(3 [Push.b]: "Client Key": keys/secret holds no private key as PEM)"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.lines);
    const auto ini = Open("[Push.b]\nUrl = http://h\n" + std::string(row.lines) + '\n');
    std::vector<std::string> told = row.told;
    for (std::string& text : told) {
      text += "; nothing is sent before it is right";
    }
    EXPECT_EQ(Told(SettingProblems(*ini, "keys")), told);
    EXPECT_EQ(ReadPushSettings(*ini).size(), 1U);
  }
  const auto alarms = Open("[Alarms]\nWebhook = http://h\nToken File = none\n");
  EXPECT_EQ(SettingProblems(*alarms, "keys").size(), 1U);
  EXPECT_EQ(ReadAlarmSettings(*alarms).webhooks.size(), 1U);

  const auto barred = Open("[Alarms]\nToken File = secret\n");
  ASSERT_EQ(::chmod("keys/secret", 0), 0);
  // Root may look at everything.
  const bool isRoot = ::geteuid() == 0;
  ASSERT_TRUE(!isRoot || ::seteuid(65534) == 0);
  EXPECT_THAT(SettingProblems(*barred, "keys"), IsEmpty());
  ASSERT_TRUE(!isRoot || ::seteuid(0) == 0);
}

TEST_F(SendingSettingsTest, AlarmsKeepWhatIsGoodOfTheirSettings) {
  const auto none = ReadAlarmSettings(*Open(""));
  EXPECT_EQ(none.file, "alarms");
  EXPECT_FALSE(none.isFileNamed);
  EXPECT_EQ(none.commandSeconds, 30);
  EXPECT_EQ(none.commands, 4);
  const auto ini = Open(
      "[Alarms]\nFile = f\nAlertmanager = http://a, nowhere http://b http://a\nWebhook = "
      "https://w/x\nCommand = run\nCommand Seconds = 0\nCommands = 64\nLink = h\nToken File = t\n"
      "Certificate Authority = c\nCommand Second = 1\n");
  const AlarmSettings settings = ReadAlarmSettings(*ini);
  EXPECT_TRUE(settings.isFileNamed);
  EXPECT_EQ(settings.command, "");
  EXPECT_EQ(settings.commandSeconds, 30);
  EXPECT_EQ(settings.commands, 64);
  EXPECT_EQ(
      JsonText(AlarmReceiversJson(settings, [](const std::string& path) { return path + "!"; })),
      R"({"alertmanager":["http://a","http://b"],"webhook":["https://w/x"],"user":"",)"
      R"("password_file":"!","token_file":"t!","authority":"c!","link":""})");
  EXPECT_THAT(Told(AlarmProblems(*ini)),
              ElementsAre("3 [Alarms]: \"Alertmanager\" must be http://HOST... or https://HOST..., "
                          "without a user, a query and a #",
                          "5 [Alarms]: \"Command\" must be an absolute path, not \"run\"",
                          "6 [Alarms]: \"Command Seconds\" must be 1 to 3600, not \"0\"",
                          "8 [Alarms]: \"Link\" must be http://HOST... or https://HOST..., without "
                          "a user and a #",
                          "11 [Alarms]: no setting \"Command Second\""));
  const auto queried = Open("[Alarms]\nAlertmanager = http://h?q http://a\nWebhook = http://w?q\n");
  EXPECT_EQ(JsonText(AlarmReceiversJson(
                ReadAlarmSettings(*queried),
                [](const std::string&) { return std::string(); })["alertmanager"]),
            R"(["http://a"])");
  EXPECT_THAT(Told(AlarmProblems(*queried)),
              ElementsAre("2 [Alarms]: \"Alertmanager\" must be http://HOST... or https://HOST..., "
                          "without a user, a query and a #"));
  for (const char* keys :
       {"User = u\n", "Password File = p\n", "User = a:b\nPassword File = p\n",
        "Token File = t\x01\n", "Certificate Authority = c\x01\n",
        "User = u\x01\nPassword File = p\x01\n", "User = u\nPassword File = p\nToken File = t\n"}) {
    const AlarmSettings faulty = ReadAlarmSettings(
        *Open("[Alarms]\nCommand = /c\nWebhook = http://w\n" + std::string(keys)));
    EXPECT_TRUE(faulty.webhooks.empty() && faulty.lacksReceivers) << keys;
    EXPECT_EQ(faulty.command, "/c");
  }
  EventLoop loop;
  BatchDesk desk;
  LastRows rows;
  ScheduleBook book(loop, desk, rows);
  const IniListing listing =
      ListIni(*Open("[Alarms]\nFile = f\n[Push.a]\nUrl = x\n[Push/b]\nUrl = y\n"), ".", book);
  ASSERT_EQ(listing.settings.size(), 1U) << "nothing reads a section below Push";
  EXPECT_EQ(listing.problems.size(), 1U);
}

}  // namespace
