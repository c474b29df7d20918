// The IMAP session against a scripted server, for what a real server will not
// do: replies cut at every byte, garbage, stalls, drops and odd greetings.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "imap/zuImap4.h"
#include "imap/zuImapTestServers.h"

using namespace zu;
using Server = zu::test::TScriptedServer;

namespace {

const std::string kGreeting = "* OK [CAPABILITY IMAP4rev1 LITERAL+] fake ready\r\n";

std::unique_ptr<TzuImap4> Client(const Server& server, int timeOut = 5000) {
    auto c = std::make_unique<TzuImap4>();
    c->SetServer("127.0.0.1");
    c->SetPort(server.Port());
    c->SetTimeOut(timeOut);
    c->SetUserName("u");
    c->SetPassword("p");
    return c;
}

}  // namespace

TEST(Imap4Fake, RepliesCutAtEveryByte) {
    Server server({Server::Send(kGreeting, 1, 1), Server::Expect(),
                   Server::Send("* CAPABILITY IMAP4rev1\r\na0001 OK LOGIN done\r\n", 1, 1),
                   Server::Expect(), Server::Send("* 3 EXISTS\r\na0002 OK NOOP\r\n", 1, 1)});
    auto c = Client(server);
    c->Open();
    EXPECT_EQ(c->ConnectionState(), TzuImapState::imsAuthenticated);
    c->Noop();
    EXPECT_EQ(c->ResponseLines().Lines(),
              (std::vector<std::string>{"* 3 EXISTS", "a0002 OK NOOP"}));
    EXPECT_EQ(server.Received()[0], "a0001 LOGIN \"u\" \"p\"");
}

TEST(Imap4Fake, LiteralHidesLinesThatLookLikeStatus) {
    const std::string literal = "Subject: trap\r\n\r\na0002 OK FETCH completed\r\n+ more\r\n";
    const std::string reply = "* 1 FETCH (BODY[] {" + std::to_string(literal.size()) + "}\r\n" +
                              literal + ")\r\na0002 OK FETCH done\r\n";
    Server server({Server::Send(kGreeting), Server::Expect(), Server::Send("a0001 OK\r\n"),
                   Server::Expect(), Server::Send(reply, 7, 1)});
    auto c = Client(server);
    c->Open();
    c->SendTaggedCommand("FETCH 1 (BODY[])", {zuImapOK});
    EXPECT_EQ(c->ResponseLines().Last(), "a0002 OK FETCH done");
    ASSERT_EQ(c->ResponseLiterals().size(), 1u);
    EXPECT_EQ(c->ResponseLiterals()[0].Data, literal);
}

TEST(Imap4Fake, GarbageLinesAreData) {
    Server server(
        {Server::Send(std::string("\x01\x02 junk\r\n* \xff\xfe\r\n\r\n  \r\n") + kGreeting),
         Server::Expect(), Server::Send("garbage line\r\n* OK\r\na0001 OK\r\n")});
    auto c = Client(server);
    c->Open();
    EXPECT_EQ(c->ConnectionState(), TzuImapState::imsAuthenticated);
}

TEST(Imap4Fake, StallTimesOut) {
    Server server({Server::Send(kGreeting), Server::Expect(), Server::Pause(3000)});
    auto c = Client(server, 300);
    try {
        c->Open();
        FAIL();
    } catch (const EzuSocketError& e) {
        EXPECT_EQ(e.ErrorCode(), zuTimeoutError);
        EXPECT_EQ(e.Message(), "Timeout error occured");
    }
    EXPECT_FALSE(c->Active());
}

TEST(Imap4Fake, DropInTheMiddleOfAReply) {
    Server server({Server::Send(kGreeting), Server::Expect(), Server::Send("a0001 OK\r\n"),
                   Server::Expect(), Server::Send("* 1 FETCH (BODY[] {100}\r\nonly part"),
                   Server::Close()});
    auto c = Client(server);
    c->Open();
    EXPECT_THROW(c->SendTaggedCommand("FETCH 1 (BODY[])", {zuImapOK}), EzuSocketError);
    // The client can be closed and opened again afterwards.
    c->Close();
    EXPECT_FALSE(c->Active());
}

TEST(Imap4Fake, Greetings) {
    {
        Server server({Server::Send("* BYE too busy\r\n")});
        auto c = Client(server);
        try {
            c->Open();
            FAIL();
        } catch (const EzuTcpClientError& e) {
            EXPECT_EQ(e.ErrorCode(), zuImapBYE);
            EXPECT_EQ(e.Message(), "* BYE too busy");
        }
        EXPECT_FALSE(c->Active());
    }
    {
        Server server({Server::Send("* PREAUTH welcome back\r\n")});
        auto c = Client(server);
        c->Open();
        EXPECT_EQ(c->ConnectionState(), TzuImapState::imsAuthenticated);
        c.reset();  // LOGOUT on the way out
        EXPECT_EQ(server.Received(), (std::vector<std::string>{"a0001 LOGOUT"}));
    }
    {
        // A server that forbids a plain-text login gets no password.
        Server server({Server::Send("* OK [CAPABILITY IMAP4rev1 LOGINDISABLED STARTTLS] hi\r\n")});
        auto c = Client(server);
        try {
            c->Open();
            FAIL();
        } catch (const EzuImap4Error& e) {
            EXPECT_EQ(e.ErrorCode(), zuImapLoginDisabled);
        }
        EXPECT_TRUE(server.Received().empty());
    }
    {
        // Without capabilities in the greeting they are asked for first.
        Server server({Server::Send("* OK hi\r\n"), Server::Expect(),
                       Server::Send("* CAPABILITY IMAP4rev1 LOGINDISABLED\r\na0001 OK\r\n")});
        auto c = Client(server);
        EXPECT_THROW(c->Open(), EzuImap4Error);
        EXPECT_EQ(server.Received(), (std::vector<std::string>{"a0001 CAPABILITY"}));
    }
}

TEST(Imap4Fake, UntaggedByeDuringACommand) {
    Server server({Server::Send(kGreeting), Server::Expect(), Server::Send("a0001 OK\r\n"),
                   Server::Expect(), Server::Send("* BYE shutting down\r\n"), Server::Close()});
    auto c = Client(server);
    c->Open();
    // The BYE is data while NOOP waits; the close that follows ends the wait.
    EXPECT_THROW(c->Noop(), EzuSocketError);
}

TEST(Imap4Fake, StatusWordsAreUpperCaseOnly) {
    Server server({Server::Send(kGreeting), Server::Expect(), Server::Send("a0001 ok\r\n")});
    auto c = Client(server, 300);
    try {
        c->Open();
        FAIL();
    } catch (const EzuSocketError& e) {
        EXPECT_EQ(e.ErrorCode(), zuTimeoutError);
    }
}

TEST(Imap4Fake, NoAfterUntaggedDataCarriesTheWholeReply) {
    Server server({Server::Send(kGreeting), Server::Expect(),
                   Server::Send("* OK [ALERT] note\r\na0001 NO [AUTHENTICATIONFAILED] bad\r\n")});
    auto c = Client(server);
    try {
        c->Open();
        FAIL();
    } catch (const EzuTcpClientError& e) {
        EXPECT_EQ(e.ErrorCode(), zuImapNO);
        EXPECT_EQ(e.Message(), "* OK [ALERT] note\r\na0001 NO [AUTHENTICATIONFAILED] bad");
    }
}

TEST(Imap4Fake, LiteralMailboxNames) {
    Server server(
        {Server::Send(kGreeting), Server::Expect(), Server::Send("a0001 OK\r\n"), Server::Expect(),
         Server::Send(
             "* LIST () \"/\" {10}\r\nodd \"name\"\r\n* LIST () NIL plain\r\na0002 OK\r\n")});
    auto c = Client(server);
    c->Open();
    TzuStringList names;
    c->GetMailBoxes(names);
    EXPECT_EQ(names.Lines(), (std::vector<std::string>{"odd \"name\"", "plain"}));
    EXPECT_EQ(c->MailBoxSeparator(), '\0');
    EXPECT_EQ(server.Received()[1], "a0002 LIST \"\" \"*\"");
}
