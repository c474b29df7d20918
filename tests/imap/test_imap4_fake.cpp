// The IMAP session against a scripted server, for what a real server will not
// do: replies cut at every byte, garbage, stalls, drops, odd greetings, status
// lines that end like literal announcements, replies the reader must reject,
// closes with and without a reason, and names that do not round-trip. One
// table: each scenario is the server's script and what the client does with it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imap/zuImap4.h"
#include "imap/zuImapTestServers.h"
#include "mail/zuMailMessage.h"
#include "net/zuSocketUtils.h"

using namespace zu;
using Server = zu::test::TScriptedServer;
using Lines = std::vector<std::string>;

namespace {

const std::string kGreeting = "* OK [CAPABILITY IMAP4rev1 LITERAL+] fake ready\r\n";

// The greeting and an accepted LOGIN (tag a0001), then `rest`.
std::vector<Server::Step> LoggedIn(std::vector<Server::Step> rest) {
    std::vector<Server::Step> script{Server::Send(kGreeting), Server::Expect(),
                                     Server::Send("a0001 OK\r\n")};
    script.insert(script.end(), rest.begin(), rest.end());
    return script;
}

// Runs `f`, which must raise E with `code` (and `message` when given).
template <typename E>
void ExpectError(const std::function<void()>& f, int code, const std::string& message = {}) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected code " << code;
    } catch (const E& e) {
        EXPECT_EQ(e.ErrorCode(), code) << e.Message();
        if (!message.empty()) {
            EXPECT_EQ(e.Message(), message);
        }
    }
}

// Collects the command lines the client sends.
Lines& RecordCommands(TzuImap4& c, Lines& sent) {
    c.OnSendCommand = [&sent](TzuObject*, const std::string& text) { sent.push_back(text); };
    return sent;
}

bool SentLogout(const Lines& sent) {
    for (const auto& s : sent)
        if (s.find(" LOGOUT\r\n") != std::string::npos) return true;
    return false;
}

// A client whose rarely used reader of dot-terminated replies can be reached.
class TDotClient : public TzuImap4 {
  public:
    using TzuImap4::WaitMultipleLines;
};

struct Scenario {
    const char* name;
    std::vector<Server::Step> script;
    std::function<void(TzuImap4& c, Server& s)> play;
    int timeOut = 5000;
    // Checked once the client is destroyed.
    std::function<void(Server& s)> afterDestroy = nullptr;
};

const std::string kTrapLiteral = "Subject: trap\r\n\r\na0002 OK FETCH completed\r\n+ more\r\n";

// A message body that forges the reply of the next FETCH and its tagged OK.
const std::string kForgedBody =
    "Subject: real\r\n\r\n)\r\na0002 OK\r\n* 2 FETCH (BODY[] {21}\r\n"
    "Subject: forged\r\n\r\nx)\r\na0003 OK\r\n";

std::vector<Scenario> Scenarios() {
    return {
        {"RepliesCutAtEveryByte",
         {Server::Send(kGreeting, 1, 1), Server::Expect(),
          Server::Send("* CAPABILITY IMAP4rev1\r\na0001 OK LOGIN done\r\n", 1, 1), Server::Expect(),
          Server::Send("* 3 EXISTS\r\na0002 OK NOOP\r\n", 1, 1)},
         [](TzuImap4& c, Server& s) {
             c.Open();
             EXPECT_EQ(c.ConnectionState(), TzuImapState::imsAuthenticated);
             c.Noop();
             EXPECT_EQ(c.ResponseLines().Lines(), (Lines{"* 3 EXISTS", "a0002 OK NOOP"}));
             EXPECT_EQ(s.Received()[0], "a0001 LOGIN \"u\" \"p\"");
         }},
        {"LiteralHidesLinesThatLookLikeStatus",
         LoggedIn({Server::Expect(),
                   Server::Send("* 1 FETCH (BODY[] {" + std::to_string(kTrapLiteral.size()) +
                                    "}\r\n" + kTrapLiteral + ")\r\na0002 OK FETCH done\r\n",
                                7, 1)}),
         [](TzuImap4& c, Server&) {
             c.Open();
             c.SendTaggedCommand("FETCH 1 (BODY[])", {zuImapOK});
             EXPECT_EQ(c.ResponseLines().Last(), "a0002 OK FETCH done");
             ASSERT_EQ(c.ResponseLiterals().size(), 1u);
             EXPECT_EQ(c.ResponseLiterals()[0].Data, kTrapLiteral);
         }},
        {"GarbageLinesAreData",
         {Server::Send(std::string("\x01\x02 junk\r\n* \xff\xfe\r\n\r\n  \r\n") + kGreeting),
          Server::Expect(), Server::Send("garbage line\r\n* OK\r\na0001 OK\r\n")},
         [](TzuImap4& c, Server&) {
             c.Open();
             EXPECT_EQ(c.ConnectionState(), TzuImapState::imsAuthenticated);
         }},
        {"StallTimesOut",
         {Server::Send(kGreeting), Server::Expect(), Server::Pause(3000)},
         [](TzuImap4& c, Server&) {
             ExpectError<EzuSocketError>([&] { c.Open(); }, zuTimeoutError,
                                         "Timeout error occured");
             EXPECT_FALSE(c.Active());
         },
         300},
        {"DropInTheMiddleOfAReply",
         LoggedIn({Server::Expect(), Server::Send("* 1 FETCH (BODY[] {100}\r\nonly part"),
                   Server::Close()}),
         [](TzuImap4& c, Server&) {
             c.Open();
             EXPECT_THROW(c.SendTaggedCommand("FETCH 1 (BODY[])", {zuImapOK}), EzuSocketError);
             // The client can be closed and opened again afterwards.
             c.Close();
             EXPECT_FALSE(c.Active());
         }},
        {"ByeGreeting",
         {Server::Send("* BYE too busy\r\n")},
         [](TzuImap4& c, Server&) {
             ExpectError<EzuTcpClientError>([&] { c.Open(); }, zuImapBYE, "* BYE too busy");
             EXPECT_FALSE(c.Active());
         }},
        {"PreauthGreeting",
         {Server::Send("* PREAUTH welcome back\r\n")},
         [](TzuImap4& c, Server& s) {
             c.Open();
             EXPECT_EQ(c.ConnectionState(), TzuImapState::imsAuthenticated);
             EXPECT_TRUE(s.Received().empty());
         },
         5000,
         // LOGOUT on the way out.
         [](Server& s) { EXPECT_EQ(s.Received(), (Lines{"a0001 LOGOUT"})); }},
        {"LoginDisabledInTheGreeting",
         // A server that forbids a plain-text login gets no password.
         {Server::Send("* OK [CAPABILITY IMAP4rev1 LOGINDISABLED STARTTLS] hi\r\n")},
         [](TzuImap4& c, Server& s) {
             ExpectError<EzuImap4Error>([&] { c.Open(); }, zuImapLoginDisabled);
             EXPECT_TRUE(s.Received().empty());
         }},
        {"LoginDisabledAskedFor",
         // Without capabilities in the greeting they are asked for first.
         {Server::Send("* OK hi\r\n"), Server::Expect(),
          Server::Send("* CAPABILITY IMAP4rev1 LOGINDISABLED\r\na0001 OK\r\n")},
         [](TzuImap4& c, Server& s) {
             EXPECT_THROW(c.Open(), EzuImap4Error);
             EXPECT_EQ(s.Received(), (Lines{"a0001 CAPABILITY"}));
         }},
        {"CapabilitiesNamedInTheGreetingsText",
         // Only the response code of the greeting holds capabilities: its text
         // says nothing of them, so they are asked for.
         {Server::Send("* OK see [CAPABILITY LOGINDISABLED] in our notes\r\n"), Server::Expect(),
          Server::Send("* CAPABILITY IMAP4rev1\r\na0001 OK\r\n"), Server::Expect(),
          Server::Send("a0002 OK\r\n")},
         [](TzuImap4& c, Server& s) {
             c.Open();
             EXPECT_EQ(c.ConnectionState(), TzuImapState::imsAuthenticated);
             EXPECT_EQ(s.Received(), (Lines{"a0001 CAPABILITY", "a0002 LOGIN \"u\" \"p\""}));
         }},
        {"FormattedCommandsReadTheirRepliesByTheirFormat",
         // An argument that reads like FETCH does not make the command one: the
         // "+" line asks for more, which NOOP does not expect.
         LoggedIn({Server::Expect(), Server::Send("+ more\r\n")}),
         [](TzuImap4& c, Server& s) {
             c.Open();
             ExpectError<EzuTcpClientError>(
                 [&] { c.SendTaggedCommandFmt("NOOP %s", {"FETCH x"}, {zuImapOK}); },
                 zuImapContinuation);
             EXPECT_EQ(s.Received()[1], "a0002 NOOP \"FETCH x\"");
         }},
        {"UntaggedByeDuringACommand",
         LoggedIn({Server::Expect(), Server::Send("* BYE shutting down\r\n"), Server::Close()}),
         [](TzuImap4& c, Server&) {
             c.Open();
             // The BYE is data while NOOP waits; the close that follows ends the
             // wait, with the server's reason.
             ExpectError<EzuSocketError>([&] { c.Noop(); }, zuWSAENOTSOCK,
                                         "Connection closed by the server: shutting down");
         }},
        {"StatusWordsAreUpperCaseOnly",
         {Server::Send(kGreeting), Server::Expect(), Server::Send("a0001 ok\r\n")},
         [](TzuImap4& c, Server&) {
             ExpectError<EzuSocketError>([&] { c.Open(); }, zuTimeoutError);
         },
         300},
        {"RefusalSaysItsStatusLineWithTheRestAsDetails",
         {Server::Send(kGreeting), Server::Expect(),
          Server::Send("* OK [ALERT] note\r\n* OK [ALERT] another\r\n"
                       "a0001 NO [AUTHENTICATIONFAILED] bad\r\n")},
         [](TzuImap4& c, Server&) {
             try {
                 c.Open();
                 ADD_FAILURE() << "no exception";
             } catch (const EzuTcpClientError& e) {
                 EXPECT_EQ(e.ErrorCode(), zuImapNO);
                 EXPECT_EQ(e.Message(), "a0001 NO [AUTHENTICATIONFAILED] bad");
                 EXPECT_EQ(e.Details(), "* OK [ALERT] note\r\n* OK [ALERT] another");
             }
         }},
        {"RefusedReplyFreesItsLiteralAtOnce",
         LoggedIn({Server::Expect(),
                   Server::Send("* 1 FETCH (BODY[] {100000}\r\n" + std::string(100000, 'x') +
                                ")\r\na0002 NO [LIMIT] too much today\r\n")}),
         [](TzuImap4& c, Server&) {
             c.Open();
             TzuMailMessage m;
             m.SetSubject("before");
             ExpectError<EzuTcpClientError>([&] { c.RetrieveMessage(1, &m); }, zuImapNO,
                                            "a0002 NO [LIMIT] too much today");
             EXPECT_TRUE(c.ResponseLiterals().empty());
             EXPECT_LT(c.ResponseStoredBytes(), 1000);
             EXPECT_EQ(m.Subject(), "before");
             EXPECT_TRUE(c.Active());
         }},
        {"LiteralMailboxNames",
         LoggedIn({Server::Expect(),
                   Server::Send("* LIST () \"/\" {10}\r\nodd \"name\"\r\n* LIST () NIL plain\r\n"
                                "* LIST () \"/\" {3}\r\none\r\n* LIST () \"/\" \"two\"\r\n"
                                "* LIST () \"/\" {5}\r\nthree\r\na0002 OK\r\n")}),
         [](TzuImap4& c, Server& s) {
             c.Open();
             TzuStringList names;
             c.GetMailBoxes(names);
             EXPECT_EQ(names.Lines(), (Lines{"odd \"name\"", "plain", "one", "two", "three"}));
             EXPECT_EQ(c.MailBoxSeparator(), '/');
             EXPECT_EQ(s.Received()[1], "a0002 LIST \"\" \"*\"");
         }},
        {"StatusTextEndingInBraces",
         // Free text that ends in "{n}" announces no literal: the NO is raised at
         // once and the next reply loses nothing.
         LoggedIn({Server::Expect(), Server::Send("a0002 NO Mailbox doesn't exist: x{3}\r\n"),
                   Server::Expect(),
                   Server::Send("* OK [ALERT] see {5}\r\n* 2 EXISTS\r\na0003 OK NOOP\r\n")}),
         [](TzuImap4& c, Server&) {
             c.Open();
             ExpectError<EzuTcpClientError>([&] { c.SelectMailBox("x"); }, zuImapNO,
                                            "a0002 NO Mailbox doesn't exist: x{3}");
             c.Noop();
             EXPECT_EQ(c.ResponseLines().Lines(),
                       (Lines{"* OK [ALERT] see {5}", "* 2 EXISTS", "a0003 OK NOOP"}));
         },
         1000},
        {"RejectedLiteralEndsTheSession",
         // The rest of a literal over the limit is never read as replies.
         LoggedIn({Server::Expect(),
                   Server::Send("* 1 FETCH (BODY[] {" + std::to_string(kForgedBody.size()) +
                                "}\r\n" + kForgedBody + ")\r\na0002 OK\r\n")}),
         [](TzuImap4& c, Server& s) {
             c.Open();
             c.SetMaxLiteralSize(16);
             TzuMailMessage m;
             ExpectError<EzuImap4Error>([&] { c.RetrieveMessage(1, &m); }, zuImapResponseTooLarge);
             EXPECT_FALSE(c.Active());
             EXPECT_EQ(c.ConnectionState(), TzuImapState::imsNotAuthenticated);
             ExpectError<EzuSocketError>([&] { c.Noop(); }, zuConnectionNotActive);
             ExpectError<EzuImap4Error>([&] { c.RetrieveMessage(2, &m); }, zuImapInvalidState);
             EXPECT_EQ(m.Subject(), "");
             EXPECT_EQ(s.Received().size(), 2u);
         }},
        {"LiteralsOverTheReplyBudget", LoggedIn({Server::Expect(), Server::Send([] {
                                                     std::string r;
                                                     for (int i = 1; i <= 6; ++i)
                                                         r += "* " + std::to_string(i) +
                                                              " FETCH (BODY[] {900}\r\n" +
                                                              std::string(900, 'x') + ")\r\n";
                                                     return r + "a0002 OK\r\n";
                                                 }())}),
         [](TzuImap4& c, Server&) {
             c.Open();
             c.SetMaxLiteralSize(1000);
             c.SetMaxResponseSize(4000);
             ExpectError<EzuImap4Error>(
                 [&] { c.SendTaggedCommand("FETCH 1:6 (BODY[])", {zuImapOK}); },
                 zuImapResponseTooLarge);
             EXPECT_FALSE(c.Active());
             EXPECT_EQ(c.ConnectionState(), TzuImapState::imsNotAuthenticated);
         }},
        {"LinesOverTheReplyBudget", LoggedIn({Server::Expect(), Server::Send([] {
                                                  std::string r;
                                                  for (int i = 0; i < 100; ++i)
                                                      r += "* OK " + std::string(95, 'y') + "\r\n";
                                                  return r + "a0002 OK\r\n";
                                              }())}),
         [](TzuImap4& c, Server&) {
             c.Open();
             EXPECT_EQ(c.MaxResponseSize(),
                       c.MaxLiteralSize() + TzuImapResponseReader::kResponseMargin);
             c.SetMaxResponseSize(5000);
             ExpectError<EzuImap4Error>([&] { c.Noop(); }, zuImapResponseTooLarge);
             EXPECT_FALSE(c.Active());
         }},
        {"RejectedReplyToSelectEndsTheSession",
         LoggedIn({Server::Expect(), Server::Send("* 3 EXISTS\r\na0002 OK [READ-WRITE] done\r\n"),
                   Server::Expect(), Server::Send(std::string(3000, '*') + "\r\na0003 OK\r\n")}),
         [](TzuImap4& c, Server&) {
             c.Open();
             c.SelectMailBox("INBOX");
             c.SetMaxResponseSize(1000);
             ExpectError<EzuImap4Error>([&] { c.SelectMailBox("Other"); }, zuImapResponseTooLarge);
             EXPECT_FALSE(c.Active());
             EXPECT_EQ(c.ConnectionState(), TzuImapState::imsNotAuthenticated);
             EXPECT_EQ(c.CurrentMailBox().Name, "");
         }},
        {"BusyRefusalKeepsTheSelection",
         LoggedIn({Server::Expect(), Server::Send("* 3 EXISTS\r\na0002 OK [READ-WRITE] done\r\n"),
                   Server::Expect(), Server::Send("a0003 OK\r\n")}),
         [](TzuImap4& c, Server& s) {
             c.Open();
             c.SelectMailBox("INBOX");
             int refused = 0;
             c.OnReceiveResponse = [&](TzuObject*, TzuStringList&) {
                 ExpectError<EzuImap4Error>([&] { c.SelectMailBox("Other"); }, zuImapBusy);
                 ++refused;
             };
             c.Noop();
             EXPECT_EQ(refused, 1);
             EXPECT_EQ(c.ConnectionState(), TzuImapState::imsSelected);
             EXPECT_EQ(c.CurrentMailBox().Name, "INBOX");
             EXPECT_EQ(c.CurrentMailBox().ExistsMessages, 3);
             EXPECT_EQ(s.Received().size(), 3u);
         }},
        {"ProgressHandlersAreKept", LoggedIn({Server::Expect(), Server::Send("a0002 OK\r\n")}),
         [](TzuImap4& c, Server&) {
             c.Open();
             int calls = 0;
             auto& connection = c.GetConnection();
             connection.OnProgress = [&](TzuObject*, std::int64_t, std::int64_t) { ++calls; };
             c.Noop();
             ASSERT_TRUE(connection.OnProgress);
             c.ResponseLines().SetText("+OK\r\nline\r\n.");
             static_cast<TDotClient&>(c).WaitMultipleLines(0);
             EXPECT_EQ(c.ResponseLines().Lines(), (Lines{"line"}));
             ASSERT_TRUE(connection.OnProgress);
             const int before = calls;
             connection.OnProgress(nullptr, 0, 0);
             EXPECT_EQ(calls, before + 1);
         }},
        {"EightBitLoginAsSynchronisingLiteral",
         {Server::Send("* OK [CAPABILITY IMAP4rev1] hi\r\n"), Server::Expect(),
          Server::Send("+ go ahead\r\n"), Server::Expect(), Server::Send("a0001 OK\r\n")},
         [](TzuImap4& c, Server& s) {
             c.SetUserName("j\xC3\xB6rg");
             c.Open();
             EXPECT_EQ(c.ConnectionState(), TzuImapState::imsAuthenticated);
             EXPECT_EQ(s.Received(), (Lines{"a0001 LOGIN {5}", "j\xC3\xB6rg \"p\""}));
         }},
        {"EightBitLoginRefusedAtTheLiteral",
         {Server::Send("* OK [CAPABILITY IMAP4rev1] hi\r\n"), Server::Expect(),
          Server::Send("a0001 NO no such users here\r\n")},
         [](TzuImap4& c, Server& s) {
             Lines sent;
             RecordCommands(c, sent);
             c.SetPassword("p\xC3\xA4ss");
             ExpectError<EzuTcpClientError>([&] { c.Open(); }, zuImapNO);
             EXPECT_EQ(s.Received(), (Lines{"a0001 LOGIN \"u\" {5}"}));
             // Not even the literal's length is shown.
             EXPECT_EQ(sent, (Lines{"a0001 LOGIN \"u\" ***\r\n"}));
         }},
        {"EightBitPasswordAsLiteralPlusIsShownHidden",
         {Server::Send(kGreeting), Server::Expect(), Server::Expect(),
          Server::Send("a0001 OK\r\n")},
         [](TzuImap4& c, Server& s) {
             Lines sent;
             RecordCommands(c, sent);
             c.SetPassword("p\xC3\xA4ss");
             c.Open();
             EXPECT_EQ(s.Received(), (Lines{"a0001 LOGIN \"u\" {5+}", "p\xC3\xA4ss"}));
             EXPECT_EQ(sent, (Lines{"a0001 LOGIN \"u\" ***\r\n***\r\n"}));
         }},
        {"AnEmptyPasswordGoesAsAnEmptyString",
         {Server::Send(kGreeting), Server::Expect(), Server::Send("a0001 NO empty\r\n")},
         [](TzuImap4& c, Server& s) {
             c.SetPassword("");
             ExpectError<EzuTcpClientError>([&] { c.Open(); }, zuImapNO, "a0001 NO empty");
             EXPECT_EQ(s.Received(), (Lines{"a0001 LOGIN \"u\" \"\""}));
         }},
        // A server that repeats the command in its refusal: the error, the
        // reply kept and what OnSendCommand saw carry no part of the password,
        // neither as sent (quoted) nor as typed.
        {"ARefusalThatRepeatsTheLoginKeepsThePasswordOut",
         {Server::Send(kGreeting), Server::Expect(),
          Server::Send("* BAD you said: a0001 LOGIN \"u\" \"hun\\\"ter2\"\r\n"
                       "a0001 NO [AUTHENTICATIONFAILED] hun\"ter2 is wrong\r\n")},
         [](TzuImap4& c, Server& s) {
             Lines sent;
             RecordCommands(c, sent);
             c.SetPassword("hun\"ter2");
             try {
                 c.Open();
                 ADD_FAILURE() << "the login was refused";
             } catch (const EzuTcpClientError& e) {
                 EXPECT_EQ(e.ErrorCode(), zuImapNO);
                 EXPECT_EQ(e.Message(), "a0001 NO [AUTHENTICATIONFAILED] *** is wrong");
                 EXPECT_EQ(e.Details(), "* BAD you said: a0001 LOGIN \"u\" ***");
             }
             EXPECT_EQ(s.Received(), (Lines{"a0001 LOGIN \"u\" \"hun\\\"ter2\""}));
             EXPECT_EQ(sent, (Lines{"a0001 LOGIN \"u\" ***\r\n"}));
             for (const std::string& line : c.ResponseLines().Lines())
                 EXPECT_EQ(line.find("ter2"), std::string::npos) << line;
         }},
        {"EightBitLoginAsLiteralPlus",
         {Server::Send(kGreeting), Server::Expect(), Server::Expect(),
          Server::Send("a0001 OK\r\n")},
         [](TzuImap4& c, Server& s) {
             c.SetUserName("j\xC3\xB6rg");
             c.Open();
             EXPECT_EQ(s.Received(), (Lines{"a0001 LOGIN {5+}", "j\xC3\xB6rg \"p\""}));
         }},
        {"ListedNamesAreSelectedAsSent",
         // Non-canonical modified UTF-7 and raw 8-bit names go back as they came;
         // a name listed twice is shown once; one whose decoded form a name in
         // canonical form has is shown apart.
         LoggedIn(
             {Server::Expect(),
              Server::Send("* LIST () \"/\" \"R&D\"\r\n* LIST () \"/\" R\r\n* LIST () \"/\" R\r\n"
                           "* LIST () \"/\" \"&Jjo\"\r\n* LIST () \"/\" \"Entw\xC3\xBCrfe\"\r\n"
                           "* LIST () \"/\" \"Entw&APw-rfe\"\r\na0002 OK\r\n"),
              Server::Expect(), Server::Send("a0003 OK\r\n"), Server::Expect(),
              Server::Send("a0004 OK\r\n"), Server::Expect(), Server::Send("a0005 OK\r\n"),
              Server::Expect(), Server::Expect(), Server::Send("a0006 OK\r\n"), Server::Expect(),
              Server::Send("a0007 OK\r\n")}),
         [](TzuImap4& c, Server& s) {
             c.Open();
             TzuStringList names;
             c.GetMailBoxes(names);
             EXPECT_EQ(names.Lines(), (Lines{"R&D", "R", "\xE2\x98\xBA", "Entw\xC3\xBCrfe (2)",
                                             "Entw\xC3\xBCrfe"}));
             for (const auto& name : names.Lines()) c.SelectMailBox(name);
             EXPECT_EQ(c.CurrentMailBox().Name, "Entw\xC3\xBCrfe");
             EXPECT_EQ(s.Received(), (Lines{"a0001 LOGIN \"u\" \"p\"", "a0002 LIST \"\" \"*\"",
                                            "a0003 SELECT \"R&D\"", "a0004 SELECT \"R\"",
                                            "a0005 SELECT \"&Jjo\"", "a0006 SELECT {9+}",
                                            "Entw\xC3\xBCrfe", "a0007 SELECT \"Entw&APw-rfe\""}));
         }},
        {"NamesWhoseDecodedFormsCollideStayApart",
         // A raw "&" and "&-" both read "&"; "R&D" sent unencoded and "R&-D"
         // both read "R&D". Each is shown apart and selected as it was sent.
         LoggedIn({Server::Expect(),
                   Server::Send("* LIST () \"/\" \"&\"\r\n* LIST () \"/\" \"&-\"\r\n"
                                "* LIST () \"/\" \"R&D\"\r\n* LIST () \"/\" \"R&-D\"\r\n"
                                "a0002 OK\r\n"),
                   Server::Expect(), Server::Send("a0003 OK\r\n"), Server::Expect(),
                   Server::Send("a0004 OK\r\n"), Server::Expect(), Server::Send("a0005 OK\r\n"),
                   Server::Expect(), Server::Send("a0006 OK\r\n"), Server::Expect(),
                   Server::Send("a0007 OK\r\n")}),
         [](TzuImap4& c, Server& s) {
             c.Open();
             std::vector<TzuImapMailBox> boxes;
             c.GetMailBoxes(boxes);
             ASSERT_EQ(boxes.size(), 4u);
             Lines shown, wire;
             for (const auto& b : boxes) {
                 shown.push_back(b.Name);
                 wire.push_back(b.WireName);
             }
             EXPECT_EQ(shown, (Lines{"& (2)", "&", "R&D (2)", "R&D"}));
             EXPECT_EQ(wire, (Lines{"&", "&-", "R&D", "R&-D"}));
             for (const auto& b : boxes) c.SelectMailBox(b);
             EXPECT_EQ(c.CurrentMailBox().Name, "R&D");
             // The shown name reaches the same mailbox.
             c.SelectMailBox("& (2)");
             EXPECT_EQ(c.CurrentMailBox().Name, "& (2)");
             const Lines received = s.Received();
             ASSERT_GE(received.size(), 2u);
             EXPECT_EQ(Lines(received.begin() + 2, received.end()),
                       (Lines{"a0003 SELECT \"&\"", "a0004 SELECT \"&-\"", "a0005 SELECT \"R&D\"",
                              "a0006 SELECT \"R&-D\"", "a0007 SELECT \"&\""}));
         }},
        {"RawEightBitNameAsLiteral",
         LoggedIn({Server::Expect(),
                   Server::Send("* LIST () \"/\" \"Entw\xC3\xBCrfe\"\r\na0002 OK\r\n"),
                   Server::Expect(), Server::Expect(), Server::Send("a0003 OK\r\n")}),
         [](TzuImap4& c, Server& s) {
             c.Open();
             TzuStringList names;
             c.GetMailBoxes(names);
             ASSERT_EQ(names.Lines(), (Lines{"Entw\xC3\xBCrfe"}));
             c.SelectMailBox(names[0]);
             EXPECT_EQ(c.ConnectionState(), TzuImapState::imsSelected);
             EXPECT_EQ(s.Received()[2], "a0003 SELECT {9+}");
             EXPECT_EQ(s.Received()[3], "Entw\xC3\xBCrfe");
         }},
        {"UnsolicitedFetchBeforeTheSize",
         LoggedIn(
             {Server::Expect(), Server::Send("* 12 FETCH (FLAGS (\\Seen))\r\n"
                                             "* 12 FETCH (RFC822.SIZE 3028)\r\na0002 OK\r\n")}),
         [](TzuImap4& c, Server&) {
             c.Open();
             EXPECT_EQ(c.GetMessageSize(12), 3028);
         }},
        {"ByeDuringLogin",
         {Server::Send(kGreeting), Server::Expect(), Server::Send("* BYE account locked\r\n"),
          Server::Close()},
         [](TzuImap4& c, Server&) {
             ExpectError<EzuSocketError>([&] { c.Open(); }, zuWSAENOTSOCK,
                                         "Connection closed by the server: account locked");
             EXPECT_FALSE(c.Active());
         }},
        {"ByeAfterFetchData",
         LoggedIn({Server::Expect(),
                   Server::Send("* 1 FETCH (FLAGS ())\r\n* BYE [UNAVAILABLE] maintenance\r\n"),
                   Server::Close()}),
         [](TzuImap4& c, Server&) {
             c.Open();
             TzuMailMessage m;
             ExpectError<EzuSocketError>(
                 [&] { c.RetrieveMessage(1, &m); }, zuWSAENOTSOCK,
                 "Connection closed by the server: [UNAVAILABLE] maintenance");
         }},
        {"ByeThenCloseMidLiteral",
         LoggedIn({Server::Expect(),
                   Server::Send("* BYE going away\r\n* 1 FETCH (BODY[] {100}\r\npartial"),
                   Server::Close()}),
         [](TzuImap4& c, Server&) {
             c.Open();
             TzuMailMessage m;
             ExpectError<EzuSocketError>([&] { c.RetrieveMessage(1, &m); }, zuWSAENOTSOCK,
                                         "Connection closed by the server: going away");
         }},
        {"CloseAskedForDuringAWait",
         // The window's Logout while a message downloads: no error, no LOGOUT.
         LoggedIn({Server::Expect(), Server::Send("* 1 FETCH (BODY[] {100}\r\npartial"),
                   Server::Pause(3000)}),
         [](TzuImap4& c, Server&) {
             Lines sent;
             RecordCommands(c, sent);
             c.Open();
             TzuMailMessage m;
             m.SetSubject("before");
             c.GetConnection().OnProgress = [&](TzuObject*, std::int64_t, std::int64_t) {
                 c.Close();
             };
             c.RetrieveMessage(1, &m);
             EXPECT_FALSE(c.Active());
             EXPECT_EQ(m.Subject(), "before");
             EXPECT_FALSE(SentLogout(sent));
         },
         2000},
        {"AbortDuringAWait",
         LoggedIn({Server::Expect(), Server::Send("* 1 FETCH (BODY[] {100}\r\npartial"),
                   Server::Pause(3000)}),
         [](TzuImap4& c, Server&) {
             c.Open();
             c.GetConnection().OnProgress = [&](TzuObject*, std::int64_t, std::int64_t) {
                 c.GetConnection().Abort();
             };
             EXPECT_EQ(c.GetMessageSize(1), 0);
             EXPECT_FALSE(c.Active());
         },
         2000},
        {"CloseAskedForDuringTheGreeting",
         {Server::Send("* OK hello"), Server::Pause(3000)},
         [](TzuImap4& c, Server&) {
             int opened = 0;
             c.OnOpen = [&](TzuObject*) { ++opened; };
             c.GetConnection().OnProgress = [&](TzuObject*, std::int64_t, std::int64_t) {
                 c.Close();
             };
             c.Open();
             EXPECT_FALSE(c.Active());
             EXPECT_EQ(opened, 0);
         },
         2000},
        {"ExpungedMessage",
         LoggedIn({Server::Expect(), Server::Send("* 4 EXISTS\r\na0002 OK FETCH done\r\n"),
                   Server::Expect(), Server::Send("a0003 OK FETCH done\r\n")}),
         [](TzuImap4& c, Server&) {
             c.Open();
             TzuMailMessage m;
             ExpectError<EzuImap4Error>([&] { c.RetrieveMessage(3, &m); }, zuImapMessageGone,
                                        "The message no longer exists on the server");
             ExpectError<EzuImap4Error>([&] { c.RetrieveHeader(3, &m); }, zuImapMessageGone);
         }},
        {"ListingWithAnExpungedMessage",
         LoggedIn({Server::Expect(),
                   Server::Send("* 1 FETCH (FLAGS (\\Seen) RFC822.SIZE 30 BODY[HEADER] {12}\r\n"
                                "Subject: a\r\n)\r\n* 3 FETCH (BODY[HEADER] {12}\r\nSubject: c\r\n"
                                " RFC822.SIZE 40 FLAGS ())\r\na0002 OK FETCH done\r\n",
                                7, 1)}),
         [](TzuImap4& c, Server& s) {
             c.Open();
             const auto listed = c.RetrieveHeaders(1, 3);
             ASSERT_EQ(listed.size(), 3u);
             EXPECT_EQ(s.Received().back(),
                       "a0002 FETCH 1:3 (FLAGS RFC822.SIZE BODY.PEEK[HEADER])");
             EXPECT_TRUE(listed[0].Present);
             EXPECT_EQ(listed[0].Size, 30);
             EXPECT_EQ(listed[0].Flags, imfSeen);
             EXPECT_FALSE(listed[1].Present);
             EXPECT_EQ(listed[1].Number, 2);
             EXPECT_TRUE(listed[2].Present);
             EXPECT_EQ(listed[2].Size, 40);
             EXPECT_EQ(listed[2].Header, "Subject: c\r\n");
             EXPECT_TRUE(c.Active());
         }},
        {"EmptyBodiesLoadEmptyMessages",
         LoggedIn({Server::Expect(), Server::Send("* 3 FETCH (BODY[] NIL)\r\na0002 OK\r\n"),
                   Server::Expect(),
                   Server::Send("* 3 FETCH (BODY[HEADER] \"\")\r\na0003 OK\r\n")}),
         [](TzuImap4& c, Server&) {
             c.Open();
             TzuMailMessage m;
             m.SetSubject("before");
             c.RetrieveMessage(3, &m);
             EXPECT_EQ(m.Subject(), "");
             m.SetSubject("before");
             c.RetrieveHeader(3, &m);
             EXPECT_EQ(m.Subject(), "");
         }},
        {"TinyLinesCountAsTheyAreStored",
         // Short lines cost far more to keep than they bring.
         LoggedIn({Server::Expect(), Server::Send([] {
                       std::string r;
                       for (int i = 0; i < 1500; ++i) r += "* 1 RECENT\r\n";
                       return r + "a0002 OK\r\n";
                   }())}),
         [](TzuImap4& c, Server&) {
             c.Open();
             c.SetMaxResponseSize(20000);
             ExpectError<EzuImap4Error>([&] { c.Noop(); }, zuImapResponseTooLarge);
             EXPECT_FALSE(c.Active());
         }},
        {"EmptyLiteralsCountAsTheyAreStored", LoggedIn({Server::Expect(), Server::Send([] {
                                                            std::string r;
                                                            for (int i = 1; i <= 700; ++i)
                                                                r += "* " + std::to_string(i) +
                                                                     " FETCH (X {0}\r\n)\r\n";
                                                            return r + "a0002 OK\r\n";
                                                        }())}),
         [](TzuImap4& c, Server&) {
             c.Open();
             c.SetMaxResponseSize(20000);
             ExpectError<EzuImap4Error>([&] { c.SendTaggedCommand("FETCH 1:700 (X)", {zuImapOK}); },
                                        zuImapResponseTooLarge);
             EXPECT_FALSE(c.Active());
         }},
        {"OnlyTheSectionAskedForIsTheAnswer",
         LoggedIn({Server::Expect(),
                   Server::Send("* 1 FETCH (BODY[1] {15}\r\nSubject: part\r\n)\r\na0002 OK\r\n"),
                   Server::Expect(),
                   Server::Send("* 1 FETCH (BODY[TEXT] {15}\r\nSubject: text\r\n)\r\na0003 OK\r\n"),
                   Server::Expect(),
                   Server::Send("* 1 FETCH (BODY[1] {15}\r\nSubject: part\r\n BODY[] {15}\r\n"
                                "Subject: real\r\n)\r\na0004 OK\r\n")}),
         [](TzuImap4& c, Server&) {
             c.Open();
             TzuMailMessage m;
             m.SetSubject("before");
             ExpectError<EzuImap4Error>([&] { c.RetrieveMessage(1, &m); }, zuImapMessageGone);
             ExpectError<EzuImap4Error>([&] { c.RetrieveHeader(1, &m); }, zuImapMessageGone);
             EXPECT_EQ(m.Subject(), "before");
             c.RetrieveMessage(1, &m);
             EXPECT_EQ(m.Subject(), "real");
         }},
        {"QuotedBodiesAreTheMessage",
         LoggedIn(
             {Server::Expect(),
              Server::Send("* 1 FETCH (BODY[] \"Subject: one line\")\r\na0002 OK\r\n"),
              Server::Expect(),
              Server::Send("* 1 FETCH (BODY[HEADER] \"Subject: \\\"two\\\"\")\r\na0003 OK\r\n")}),
         [](TzuImap4& c, Server&) {
             c.Open();
             TzuMailMessage m;
             c.RetrieveMessage(1, &m);
             EXPECT_EQ(m.Subject(), "one line");
             c.RetrieveHeader(1, &m);
             EXPECT_EQ(m.Subject(), "\"two\"");
         }},
        {"TimeOutMidReplyEndsTheSession",
         LoggedIn({Server::Expect(), Server::Send("* 1 FETCH (BODY[] {100}\r\npartial"),
                   Server::Pause(3000)}),
         [](TzuImap4& c, Server&) {
             Lines sent;
             RecordCommands(c, sent);
             c.Open();
             TzuMailMessage m;
             ExpectError<EzuSocketError>([&] { c.RetrieveMessage(1, &m); }, zuTimeoutError,
                                         "Timeout error occured");
             EXPECT_FALSE(c.Active());
             EXPECT_EQ(c.ConnectionState(), TzuImapState::imsNotAuthenticated);
             EXPECT_FALSE(SentLogout(sent));
         },
         300},
        {"TimeOutInsideAListingEndsTheSession",
         LoggedIn({Server::Expect(), Server::Send("* 1 FETCH (FLAGS () RFC822.SIZE 10)\r\n"),
                   Server::Pause(3000)}),
         [](TzuImap4& c, Server&) {
             c.Open();
             ExpectError<EzuSocketError>([&] { c.GetMessageSizes(1, 3); }, zuTimeoutError,
                                         "Timeout error occured");
             EXPECT_FALSE(c.Active());
             EXPECT_EQ(c.ConnectionState(), TzuImapState::imsNotAuthenticated);
             // The next listing is refused for the state, not read from the
             // rest of the last one.
             ExpectError<EzuImap4Error>([&] { c.GetMessageSizes(1, 3); }, zuImapInvalidState);
         },
         300},
        {"CloseAfterATimeOutSendsNoLogout", LoggedIn({Server::Expect(), Server::Pause(3000)}),
         [](TzuImap4& c, Server&) {
             Lines sent;
             RecordCommands(c, sent);
             c.Open();
             ExpectError<EzuSocketError>([&] { c.Noop(); }, zuTimeoutError);
             c.Close();
             EXPECT_FALSE(c.Active());
             EXPECT_EQ(c.ConnectionState(), TzuImapState::imsNotAuthenticated);
             EXPECT_FALSE(SentLogout(sent));
         },
         300},
    };
}

void PrintTo(const Scenario& scenario, std::ostream* os) {
    *os << scenario.name;
}

class Imap4Hostile : public ::testing::TestWithParam<Scenario> {};

TEST_P(Imap4Hostile, Plays) {
    const Scenario& scenario = GetParam();
    Server server(scenario.script);
    auto c = std::make_unique<TDotClient>();
    c->SetServer("127.0.0.1");
    c->SetPort(server.Port());
    c->SetTimeOut(scenario.timeOut);
    c->SetUserName("u");
    c->SetPassword("p");
    scenario.play(*c, server);
    // The handlers of a scenario hold its locals: none may run on the way out.
    c->OnSendCommand = nullptr;
    c->OnReceiveResponse = nullptr;
    c->OnOpen = nullptr;
    c->GetConnection().OnProgress = nullptr;
    c.reset();
    if (scenario.afterDestroy) scenario.afterDestroy(server);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Imap4Hostile, ::testing::ValuesIn(Scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
