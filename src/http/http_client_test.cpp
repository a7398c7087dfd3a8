#include "http/http_client.h"

#include "http/document_file.h"

#include "support/http_servers.h"

#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <condition_variable>
#include <mutex>
#include <optional>

using namespace kalvento::http;
using kalvento::test::ScriptedHttpServer;

namespace {

const QByteArray kAccept = "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n";
const QByteArray kAgent = "User-Agent: Mozilla/3.0 (compatible)\r\n";

QByteArray pattern(qsizetype size, qsizetype offset = 0) {
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((offset + i) % 251);
    return data;
}

// What a GetSync ended with: nothing, or the failure's text and code.
struct Outcome {
    bool failed = false;
    QString text;
    int code = 0;
};

Outcome get(THttpCli& http, const QString& url) {
    http.SetURL(url);
    try {
        http.GetSync();
        return {};
    } catch (const EHttpException& error) {
        return {true, error.Message(), error.ErrorCode()};
    }
}

class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new ScriptedHttpServer;
        ASSERT_TRUE(server->start()) << "the scripted HTTP server did not start";
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    static ScriptedHttpServer* server;
};
ScriptedHttpServer* HttpClientTest::server = nullptr;

// A stream that takes no bytes, like a full disk.
class FullDisk : public QIODevice {
public:
    FullDisk() { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64) override {
        setErrorString(QStringLiteral("No space left on device"));
        return -1;
    }
};

} // namespace

TEST(HttpClientDefaults, EveryPropertyStartsAsDocumented) {
    THttpCli http;
    EXPECT_EQ(http.URL(), QString());
    EXPECT_EQ(http.LocalAddr(), QStringLiteral("0.0.0.0"));
    EXPECT_EQ(http.Proxy(), QString());
    EXPECT_EQ(http.ProxyPort(), QStringLiteral("80"));
    EXPECT_EQ(http.Sender(), QString());
    EXPECT_EQ(http.Agent(), QStringLiteral("Mozilla/3.0 (compatible)"));
    EXPECT_EQ(http.Accept(),
              QStringLiteral("image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*"));
    EXPECT_EQ(http.AcceptLanguage(), QString());
    EXPECT_EQ(http.Reference(), QString());
    EXPECT_EQ(http.Username(), QString());
    EXPECT_EQ(http.Password(), QString());
    EXPECT_EQ(http.ProxyUsername(), QString());
    EXPECT_EQ(http.ProxyPassword(), QString());
    EXPECT_FALSE(http.NoCache());
    EXPECT_FALSE(http.ModifiedSince().isValid());
    EXPECT_EQ(http.Cookie(), QString());
    EXPECT_EQ(http.ContentTypePost(), QStringLiteral("application/x-www-form-urlencoded"));
    EXPECT_EQ(http.ContentRangeBegin(), QString());
    EXPECT_EQ(http.ContentRangeEnd(), QString());
    EXPECT_EQ(http.AcceptRanges(), QString());
    EXPECT_FALSE(http.MultiThreaded());
    EXPECT_EQ(http.Timeout(), 60);
    EXPECT_EQ(http.SocksLevel(), QStringLiteral("5"));
    EXPECT_EQ(http.DocumentStream(), nullptr);
    EXPECT_EQ(http.ResponseCode(), 0);
    EXPECT_EQ(http.ResponseLength(), -1);
    EXPECT_EQ(http.ReceivedBytes(), 0);
    EXPECT_EQ(http.HttpState(), httpReady);
}

TEST(HttpClientDates, IfModifiedSinceTakesTheDateAsItIs) {
    EXPECT_EQ(RFC1123Date(QDateTime(QDate(1994, 11, 6), QTime(8, 49, 37))),
              QStringLiteral("Sun, 06 Nov 1994 08:49:37"));
    EXPECT_EQ(RFC1123Date(QDateTime(QDate(2026, 1, 1), QTime(0, 0, 5))),
              QStringLiteral("Thu, 01 Jan 2026 00:00:05"));
}

TEST_F(HttpClientTest, TheDefaultRequestIsFourLinesAndAnEmptyOne) {
    THttpCli http;
    QBuffer document;
    document.open(QIODevice::WriteOnly);
    http.SetDocumentStream(&document);
    const Outcome outcome = get(http, server->url(QStringLiteral("/len/5")));
    ASSERT_FALSE(outcome.failed) << outcome.text.toStdString();
    EXPECT_EQ(server->lastRequest(),
              "GET /len/5 HTTP/1.0\r\n" + kAccept + kAgent + "Host: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(document.data(), pattern(5));
    EXPECT_EQ(http.ResponseCode(), 200);
    EXPECT_EQ(http.ResponseText(), QStringLiteral("OK"));
    EXPECT_EQ(http.ResponseLength(), 5);
    EXPECT_EQ(http.ResponseType(), QStringLiteral("application/octet-stream"));
    EXPECT_EQ(http.DocumentName(), QStringLiteral("5"));
    EXPECT_EQ(http.ReceivedHeader().value(0), QStringLiteral("HTTP/1.0 200 OK"));
}

TEST_F(HttpClientTest, ThroughAProxyTheRequestNamesTheWholeUrl) {
    // The scripted server stands in for the proxy here, so the bytes are the client's own.
    THttpCli http;
    http.SetProxy(QStringLiteral("127.0.0.1"));
    http.SetProxyPort(QString::number(server->port()));
    const Outcome outcome = get(http, QStringLiteral("http://example.test/len/7"));
    ASSERT_FALSE(outcome.failed) << outcome.text.toStdString();
    EXPECT_EQ(server->lastRequest(), "GET http://example.test/len/7 HTTP/1.0\r\n" + kAccept +
                                         kAgent + "Host: example.test\r\n\r\n");

    // A proxy given as a URL brings its port; a port in the document's URL stays in it.
    http.SetProxy(QStringLiteral("http://127.0.0.1:%1/").arg(server->port()));
    http.SetProxyPort(QStringLiteral("80"));
    http.SetProxyUsername(QStringLiteral("proxyuser"));
    http.SetProxyPassword(QStringLiteral("secret"));
    ASSERT_FALSE(get(http, QStringLiteral("http://example.test:8080/len/3")).failed);
    EXPECT_EQ(server->lastRequest(),
              "GET http://example.test:8080/len/3 HTTP/1.0\r\n" + kAccept + kAgent +
                  "Host: example.test\r\n"
                  "Proxy-Authorization: Basic cHJveHl1c2VyOnNlY3JldA==\r\n\r\n");
}

TEST_F(HttpClientTest, EveryHeaderLineGoesInItsPlaceWhenItHasAValue) {
    THttpCli http;
    http.SetSender(QStringLiteral("me@example.org"));
    http.SetReference(QStringLiteral("http://example.org/from"));
    http.SetAcceptLanguage(QStringLiteral("fi, en"));
    http.SetNoCache(true);
    http.SetModifiedSince(QDateTime(QDate(2026, 12, 8), QTime(9, 5, 1)));
    http.SetCookie(QStringLiteral("a=1"));
    http.SetContentRangeBegin(QStringLiteral("10"));
    const QString url = QStringLiteral("http://user:pass@127.0.0.1:%1/len/20").arg(server->port());
    ASSERT_FALSE(get(http, url).failed);
    EXPECT_EQ(server->lastRequest(), "GET /len/20 HTTP/1.0\r\n"
                                     "From: me@example.org\r\n" +
                                         kAccept +
                                         "Referer: http://example.org/from\r\n"
                                         "Accept-Language: fi, en\r\n" +
                                         kAgent +
                                         "Host: 127.0.0.1\r\n"
                                         "Pragma: no-cache\r\n"
                                         "If-Modified-Since: Tue, 08 Dec 2026 09:05:01 GMT\r\n"
                                         "Authorization: Basic dXNlcjpwYXNz\r\n"
                                         "Cookie: a=1\r\n"
                                         "Range: bytes=10-\r\n\r\n");
    // The range goes out once; the credentials from the URL stay.
    EXPECT_EQ(http.ContentRangeBegin(), QString());
    EXPECT_EQ(http.Username(), QStringLiteral("user"));
    EXPECT_EQ(http.Password(), QStringLiteral("pass"));

    // A handler may change the lines before they go.
    http.SetOnBeforeHeaderSend([](THttpCli*, const QString& method, QStringList& lines) {
        EXPECT_EQ(method, QStringLiteral("GET"));
        lines.append(QStringLiteral("X-Extra: 1"));
    });
    http.SetOnCommand([](THttpCli*, QString& line) {
        if (line.startsWith(QLatin1String("Cookie")))
            line.clear();
    });
    ASSERT_FALSE(get(http, url).failed);
    EXPECT_TRUE(server->lastRequest().endsWith("\r\n\r\nX-Extra: 1\r\n\r\n"));
}

TEST_F(HttpClientTest, AUrlWithoutAPathAsksForTheRootAndNamesTheDocument) {
    THttpCli http;
    ASSERT_FALSE(get(http, QStringLiteral("http://127.0.0.1:%1").arg(server->port())).failed);
    EXPECT_TRUE(server->lastRequest().startsWith("GET / HTTP/1.0\r\n"));
    EXPECT_EQ(http.DocumentName(), QStringLiteral("document.htm"));
    ASSERT_FALSE(get(http, server->url(QStringLiteral("/dir/?q=x/y"))).failed);
    EXPECT_EQ(http.DocumentName(), QStringLiteral("document.htm"));
}

TEST_F(HttpClientTest, TheBodyGoesToTheStreamChunkByChunkAsReported) {
    for (const QString& path : {QStringLiteral("/nolen/300000"), QStringLiteral("/len/300000"),
                                QStringLiteral("/together/3000")}) {
        SCOPED_TRACE(path.toStdString());
        THttpCli http;
        QBuffer document;
        document.open(QIODevice::WriteOnly);
        http.SetDocumentStream(&document);
        QByteArray reported;
        bool totalsAgree = true;
        int chunks = 0;
        http.SetOnDocData([&](THttpCli* sender, const char* buffer, int len) {
            reported.append(buffer, len);
            ++chunks;
            totalsAgree = totalsAgree && sender->ReceivedBytes() == reported.size() &&
                          document.data().size() == reported.size();
        });
        const Outcome outcome = get(http, server->url(path));
        ASSERT_FALSE(outcome.failed) << outcome.text.toStdString();
        const qsizetype size = path.section(QLatin1Char('/'), 2).toLongLong();
        EXPECT_TRUE(document.data() == pattern(size));
        EXPECT_TRUE(reported == document.data());
        EXPECT_TRUE(totalsAgree);
        EXPECT_EQ(http.ReceivedBytes(), size);
        EXPECT_EQ(http.ResponseLength(), path.startsWith(QLatin1String("/nolen")) ? -1 : size);
        if (size > THttpCli::kBufferSize) {
            EXPECT_GT(chunks, 1);
        }
    }
}

TEST_F(HttpClientTest, ADocumentWithoutAHeaderIsAllBody) {
    THttpCli http;
    QBuffer document;
    document.open(QIODevice::WriteOnly);
    http.SetDocumentStream(&document);
    ASSERT_FALSE(get(http, server->url(QStringLiteral("/html"))).failed);
    EXPECT_EQ(document.data(), QByteArray("<HTML><body>hi</body></HTML>\r\nsecond line\n"));
    EXPECT_EQ(http.ResponseType(), QStringLiteral("text/html"));
    EXPECT_EQ(http.ResponseCode(), 0);
}

TEST_F(HttpClientTest, ALengthOfZeroEndsTheRequestAtTheEndOfTheHeader) {
    THttpCli http;
    QElapsedTimer clock;
    clock.start();
    ASSERT_FALSE(get(http, server->url(QStringLiteral("/zero"))).failed);
    EXPECT_LT(clock.elapsed(), 5000); // the server holds the connection for 30 s
    EXPECT_EQ(http.ResponseLength(), 0);
    EXPECT_EQ(http.ReceivedBytes(), 0);
    // The open connection does not stand in the way of the next request.
    ASSERT_FALSE(get(http, server->url(QStringLiteral("/len/4"))).failed);
    EXPECT_EQ(http.ReceivedBytes(), 4);
}

TEST_F(HttpClientTest, RelocationsAreFollowedInAllThreeForms) {
    const struct {
        QString location;
        QByteArray secondRequestLine;
        QByteArray host;
        qsizetype size;
    } rows[] = {
        {QStringLiteral("/len/5"), "GET /len/5 HTTP/1.0", "Host: 127.0.0.1", 5},
        {QStringLiteral("http://localhost:%1/len/6").arg(server->port()), "GET /len/6 HTTP/1.0",
         "Host: localhost", 6},
        {QStringLiteral("../len/7"), "GET /a/b/../len/7 HTTP/1.0", "Host: 127.0.0.1", 7},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.location.toStdString());
        THttpCli http;
        QBuffer document;
        document.open(QIODevice::WriteOnly);
        http.SetDocumentStream(&document);
        int locationChanges = 0;
        http.SetOnLocationChange([&](THttpCli*) { ++locationChanges; });
        const int before = server->requestCount();
        const Outcome outcome =
            get(http, server->url(QStringLiteral("/a/b/redirect?to=") +
                                  QString::fromLatin1(QUrl::toPercentEncoding(row.location))));
        ASSERT_FALSE(outcome.failed) << outcome.text.toStdString();
        ASSERT_EQ(server->requestCount(), before + 2);
        EXPECT_EQ(server->requestLine(before + 2), row.secondRequestLine);
        EXPECT_TRUE(server->request(before + 2).contains(row.host + "\r\n"));
        EXPECT_EQ(locationChanges, 1);
        // The redirecting answer's body ("moved") is not part of the document.
        EXPECT_TRUE(document.data() == pattern(row.size));
        EXPECT_EQ(http.ResponseCode(), 200);
        EXPECT_EQ(http.DocumentName(), QString::number(row.size));
    }
}

TEST_F(HttpClientTest, AnErrorAnswerFailsWithItsReasonPhrase) {
    THttpCli http;
    QBuffer document;
    document.open(QIODevice::WriteOnly);
    http.SetDocumentStream(&document);
    const Outcome outcome = get(http, server->url(QStringLiteral("/notfound")));
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.text, QStringLiteral("Not Found"));
    EXPECT_EQ(outcome.code, 404);
    EXPECT_EQ(http.ResponseCode(), 404);
}

TEST_F(HttpClientTest, EveryFailureEndsTheRequestWithItsText) {
    const struct {
        QString url;
        QString localAddr;
        int timeout;
        QString text;
        int doneError;
    } rows[] = {
        {QStringLiteral("http://no-such-host.invalid/x"),
         {},
         60,
         QStringLiteral("can't resolve hostname to IP address"),
         11001},
        {QStringLiteral("http:///x"),
         {},
         60,
         QStringLiteral("can't resolve hostname to IP address"),
         10022},
        {server->url(QStringLiteral("/len/1")), QStringLiteral("198.51.100.7"), 60,
         QStringLiteral("can't connect: Address not available (Error #10049)"), 10049},
        {QStringLiteral("http://127.0.0.1:%1/").arg(kalvento::test::unusedLoopbackPort()),
         {},
         60,
         QStringLiteral("Connection refused (Error #10061)"),
         10061},
        // What the component itself left open, mended:
        {server->url(QStringLiteral("/silent")),
         {},
         1,
         QStringLiteral("Connection timed out (Error #10060)"),
         10060},
        {server->url(QStringLiteral("/longline")),
         {},
         60,
         QStringLiteral("HTTP line too long"),
         httperr::LineTooLong},
        {server->url(QStringLiteral("/badstatus")),
         {},
         60,
         QStringLiteral("Invalid HTTP status code \"2x0\""),
         httperr::InvalidNumber},
        {server->url(QStringLiteral("/badlength")),
         {},
         60,
         QStringLiteral("Invalid content length \"abc\""),
         httperr::InvalidNumber},
        {server->url(QStringLiteral("/midheader")),
         {},
         60,
         QStringLiteral("Connection closed in the middle of the header"),
         httperr::Incomplete},
        {server->url(QStringLiteral("/close")),
         {},
         60,
         QStringLiteral("Connection closed without a response"),
         httperr::Incomplete},
        {server->url(QStringLiteral("/cut")),
         {},
         60,
         QStringLiteral("Connection closed after 500 of 1000 bytes"),
         httperr::Incomplete},
        {server->url(QStringLiteral("/reset")),
         {},
         60,
         QStringLiteral("Connection reset by peer (Error #10054)"),
         10054},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url.toStdString());
        THttpCli http;
        if (!row.localAddr.isEmpty())
            http.SetLocalAddr(row.localAddr);
        http.SetTimeout(row.timeout);
        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = get(http, row.url);
        EXPECT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.text, row.text);
        EXPECT_EQ(outcome.code, 404);
        EXPECT_EQ(http.ResponseText(), row.text);
        EXPECT_EQ(http.DoneError(), row.doneError);
        EXPECT_LT(clock.elapsed(), 10000); // none waits for the server to give up
        EXPECT_EQ(http.HttpState(), httpReady);
    }
}

TEST_F(HttpClientTest, AServerThatRedirectsForEverIsLeftAfterTwentyRelocations) {
    THttpCli http;
    const int before = server->requestCount();
    const Outcome outcome = get(http, server->url(QStringLiteral("/loop")));
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(
        outcome.text,
        QStringLiteral("Too many relocations: the server moved the document more than 20 times"));
    EXPECT_EQ(http.DoneError(), httperr::TooManyRelocations);
    EXPECT_EQ(server->requestCount(), before + 21);
}

TEST_F(HttpClientTest, ADocumentThatCannotBeWrittenFailsTheRequest) {
    THttpCli http;
    FullDisk disk;
    http.SetDocumentStream(&disk);
    const Outcome outcome = get(http, server->url(QStringLiteral("/len/100")));
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.text, QStringLiteral("Cannot write the document: No space left on device"));
}

TEST_F(HttpClientTest, ARequestWhileBusyOrAPostWithoutABodyIsRefused) {
    THttpCli http;
    http.SetURL(server->url(QStringLiteral("/slow?delay=1")));
    http.StartRequest(httpGET);
    try {
        http.GetSync();
        FAIL() << "a second request was accepted";
    } catch (const EHttpException& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("HTTP component is busy"));
        EXPECT_EQ(error.ErrorCode(), 1);
    }
    http.Abort();
    try {
        http.PostSync();
        FAIL() << "a post without a body was accepted";
    } catch (const EHttpException& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("HTTP component has nothing to post"));
        EXPECT_EQ(error.ErrorCode(), 2);
    }
}

TEST_F(HttpClientTest, AbortDuringADownloadFailsItAndReportsTheEndLater) {
    THttpCli http;
    QBuffer document;
    document.open(QIODevice::WriteOnly);
    http.SetDocumentStream(&document);
    std::vector<int> done;
    http.SetOnRequestDone([&](THttpCli*, THttpRequest, quint16 error) { done.push_back(error); });
    http.SetOnDocData([&](THttpCli* sender, const char*, int) {
        if (sender->ReceivedBytes() >= 300)
            QTimer::singleShot(0, sender, [sender] { sender->Abort(); });
    });
    const Outcome outcome =
        get(http, server->url(QStringLiteral("/drip?chunks=50&size=100&interval=50")));
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.text, QStringLiteral("Connection aborted on request"));
    EXPECT_EQ(outcome.code, 404);
    EXPECT_EQ(http.DoneError(), httperr::Aborted);
    EXPECT_LT(http.ReceivedBytes(), 5000);
    EXPECT_TRUE(done.empty()); // the wait ends before the request reports its end
    ASSERT_TRUE(QTest::qWaitFor([&] { return !done.empty(); }, 2000));
    QTest::qWait(50);
    EXPECT_EQ(done, std::vector<int>{httperr::Aborted});
}

TEST_F(HttpClientTest, AbortDuringTheLookupEndsTheRequest) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    THttpCli http;
    http.CtrlSocket()->SetResolver([gate](const QString&) {
        std::unique_lock lock(gate->mutex);
        gate->opened.wait(lock, [&] { return gate->open; });
        return kalvento::http::HostLookupResult{0, {"127.0.0.1"}};
    });
    QTimer::singleShot(100, &http, [&http] { http.Abort(); });
    const Outcome outcome = get(http, QStringLiteral("http://slow-resolver.lan/x"));
    EXPECT_EQ(outcome.text, QStringLiteral("Connection aborted on request"));
    EXPECT_EQ(http.HttpState(), httpReady);
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    QTest::qWait(100);
    EXPECT_EQ(http.HttpState(), httpReady); // the late answer starts nothing
}

TEST_F(HttpClientTest, TheWindowKeepsAnsweringWhileADownloadDrips) {
    THttpCli http;
    QBuffer document;
    document.open(QIODevice::WriteOnly);
    http.SetDocumentStream(&document);
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
    int ticks = 0;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = qMax(worst, now - last);
        last = now;
        ++ticks;
    });
    clock.start();
    timer.start();
    const Outcome outcome =
        get(http, server->url(QStringLiteral("/drip?chunks=30&size=1000&interval=100")));
    timer.stop();
    ASSERT_FALSE(outcome.failed) << outcome.text.toStdString();
    EXPECT_TRUE(document.data() == pattern(30000));
    std::printf("timer ticks during a %lld ms download: %d, worst gap %lld ms (interval 20 ms)\n",
                clock.elapsed(), ticks, worst);
    RecordProperty("worst_timer_gap_ms", int(worst));
    EXPECT_GT(ticks, int(clock.elapsed() / 20 / 2));
    EXPECT_LT(worst, 500);
}

TEST_F(HttpClientTest, StatesChangeInOrderAndTheEndComesInLaterSteps) {
    THttpCli http;
    std::vector<int> states;
    bool doneBeforeReady = false;
    bool readyDuringDocEnd = false;
    int done = 0;
    http.SetOnStateChange([&](THttpCli* sender) { states.push_back(sender->HttpState()); });
    http.SetOnDocEnd(
        [&](THttpCli* sender) { readyDuringDocEnd = sender->HttpState() == httpReady; });
    http.SetOnRequestDone([&](THttpCli* sender, THttpRequest kind, quint16 error) {
        doneBeforeReady = sender->HttpState() != httpReady;
        EXPECT_EQ(kind, httpGET);
        EXPECT_EQ(error, 0);
        ++done;
    });
    http.SetURL(server->url(QStringLiteral("/len/10")));
    http.StartRequest(httpGET);
    EXPECT_EQ(http.HttpState(), httpDnsLookupDone); // a dotted address is resolved at once
    ASSERT_TRUE(QTest::qWaitFor([&] { return done > 0; }, 5000));
    const std::vector<int> expected{httpNotConnected, httpDnsLookup,     httpDnsLookupDone,
                                    httpConnected,    httpWaitingHeader, httpWaitingBody,
                                    httpReady};
    EXPECT_EQ(states, expected);
    EXPECT_FALSE(readyDuringDocEnd);
    EXPECT_FALSE(doneBeforeReady);
    EXPECT_EQ(done, 1);
}

TEST_F(HttpClientTest, NamedHeadersFillTheirFields) {
    THttpCli http;
    QStringList cookies;
    http.SetOnCookie([&](THttpCli*, const QString& data, bool& accept) {
        EXPECT_TRUE(accept);
        cookies << data;
    });
    const QString query =
        QStringLiteral("/get.exe/headers?h=Set-Cookie:%20id=5&h=WWW-Authenticate:%20Basic%20realm=x"
                       "&h=Content-Range:%20bytes%20100-199/1000&h=Accept-Ranges:%20bytes"
                       "&h=Content-Type:%20Text/HTML");
    ASSERT_FALSE(get(http, server->url(query)).failed);
    EXPECT_EQ(cookies, QStringList{QStringLiteral("id=5")});
    EXPECT_EQ(http.AuthenticateLines(), QStringList{QStringLiteral("Basic realm=x")});
    EXPECT_EQ(http.ContentRangeBegin(), QStringLiteral("100"));
    EXPECT_EQ(http.ContentRangeEnd(), QStringLiteral("199"));
    EXPECT_EQ(http.AcceptRanges(), QStringLiteral("bytes"));
    EXPECT_EQ(http.ResponseType(), QStringLiteral("text/html"));
    EXPECT_EQ(http.DocumentName(), QStringLiteral("headers.htm"));
    EXPECT_EQ(http.ReceivedHeader().size(), 7);
}

TEST_F(HttpClientTest, AnHtmlAnswerForAProgramIsNamedAsAPage) {
    THttpCli http;
    ASSERT_FALSE(
        get(http, server->url(QStringLiteral("/dl/headers/setup.exe?h=Content-Type:%20text/html")))
            .failed);
    EXPECT_EQ(http.DocumentName(), QStringLiteral("setup.htm"));
}

TEST_F(HttpClientTest, APostSendsItsBodyAndAHeadAsksForTheHeaderOnly) {
    THttpCli http;
    QBuffer body;
    body.setData(pattern(20000));
    body.open(QIODevice::ReadOnly);
    http.SetPostStream(&body);
    QBuffer document;
    document.open(QIODevice::WriteOnly);
    http.SetDocumentStream(&document);
    int sendEnds = 0;
    http.SetOnSendEnd([&](THttpCli*) { ++sendEnds; });
    http.SetURL(server->url(QStringLiteral("/echo")));
    http.PostSync();
    const QByteArray request = server->lastRequest();
    EXPECT_TRUE(request.startsWith("POST /echo HTTP/1.0\r\n" + kAccept +
                                   "Content-Type: application/x-www-form-urlencoded\r\n" + kAgent +
                                   "Host: 127.0.0.1\r\nContent-Length: 20000\r\n\r\n"));
    EXPECT_TRUE(request.endsWith(pattern(20000)));
    EXPECT_EQ(http.SentBytes(), 20000);
    EXPECT_EQ(sendEnds, 1);
    EXPECT_TRUE(document.data() == request);

    http.SetURL(server->url(QStringLiteral("/len/50")));
    http.HeadSync();
    EXPECT_TRUE(server->lastRequest().startsWith("HEAD /len/50 HTTP/1.0\r\n"));
}

TEST_F(HttpClientTest, HostileAnswersEndTheRequestWithTheirError) {
    struct Row {
        QString path;
        int deadline;
        int minimumRate; // bytes a second over windows of one second
        qint64 maxDocument;
        QString text; // the beginning of ResponseText
        int doneError;
        int connections;
    };
    const QString trickle = QStringLiteral("/trickle?interval=200&count=50");
    const Row rows[] = {
        // A redirect whose header the close cuts is a broken answer, not a relocation.
        {QStringLiteral("/cutredirect"), 0, 0, 0,
         QStringLiteral("Connection closed in the middle of the header"), httperr::Incomplete, 1},
        {QStringLiteral("/endless"), 0, 0, 0,
         QStringLiteral("HTTP header too large: more than 65536 bytes"), httperr::HeaderTooLarge,
         1},
        {QStringLiteral("/headers?") +
             QStringLiteral("h=X:%201&").repeated(THttpCli::kMaxHeaderLines + 1).chopped(1),
         0, 0, 0, QStringLiteral("HTTP header too large: more than 1000 lines"),
         httperr::HeaderTooLarge, 1},
        // Bytes that keep coming do not stretch the deadline, nor does a relocation.
        {trickle, 1, 0, 0,
         QStringLiteral("Connection timed out: no whole answer within 1 s (Error #10060)"), 10060,
         1},
        {QStringLiteral("/trickle?interval=200&count=50&part=header"), 1, 0, 0,
         QStringLiteral("Connection timed out: no whole answer within 1 s (Error #10060)"), 10060,
         1},
        {QStringLiteral("/redirect?to=") + QString::fromLatin1(QUrl::toPercentEncoding(trickle)), 1,
         0, 0, QStringLiteral("Connection timed out: no whole answer within 1 s (Error #10060)"),
         10060, 2},
        {trickle, 0, 1000, 0, QStringLiteral("Transfer too slow: "), 10060, 1},
        {QStringLiteral("/huge/268435456"), 0, 0, 65536,
         QStringLiteral("Document too large: 268435456 bytes announced, at most 65536 taken"),
         httperr::DocumentTooLarge, 1},
        {QStringLiteral("/huge/268435456?length=0"), 0, 0, 65536,
         QStringLiteral("Document too large: more than 65536 bytes"), httperr::DocumentTooLarge, 1},
        {QStringLiteral("/chunked?how=cut"), 0, 0, 0,
         QStringLiteral("Connection closed in the middle of a chunked body"), httperr::Incomplete,
         1},
        {QStringLiteral("/chunked?how=badsize"), 0, 0, 0,
         QStringLiteral("Invalid chunked body: chunk size \"zz\""), httperr::BadChunkedBody, 1},
        {QStringLiteral("/chunked?how=longsize"), 0, 0, 0,
         QStringLiteral("Invalid chunked body: a chunk-size line longer than 1024 bytes"),
         httperr::BadChunkedBody, 1},
        {QStringLiteral("/chunked?how=noend"), 0, 0, 0,
         QStringLiteral("Invalid chunked body: no line end after a chunk"), httperr::BadChunkedBody,
         1},
        {QStringLiteral("/chunked?how=endless"), 0, 0, 0,
         QStringLiteral("Chunked body trailer too large: more than 65536 bytes"),
         httperr::HeaderTooLarge, 1},
        {QStringLiteral("/chunked?how=gzip"), 0, 0, 0,
         QStringLiteral("Unsupported transfer encoding \"gzip, chunked\""),
         httperr::UnsupportedEncoding, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.left(80).toStdString());
        THttpCli http;
        http.SetDeadline(row.deadline);
        http.SetMinimumRate(row.minimumRate, row.minimumRate > 0 ? 1 : 0);
        http.SetMaxDocumentSize(row.maxDocument);
        QBuffer document;
        document.open(QIODevice::WriteOnly);
        http.SetDocumentStream(&document);
        const int before = server->requestCount();
        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = get(http, server->url(row.path));
        EXPECT_LT(clock.elapsed(), 3000);
        EXPECT_TRUE(outcome.failed);
        EXPECT_TRUE(outcome.text.startsWith(row.text)) << outcome.text.toStdString();
        EXPECT_EQ(http.DoneError(), row.doneError);
        EXPECT_LE(http.ReceivedHeader().size(), THttpCli::kMaxHeaderLines);
        if (row.maxDocument > 0) {
            EXPECT_LE(document.data().size(), row.maxDocument);
        }
        EXPECT_EQ(http.ReceivedBytes(), document.data().size());
        QTest::qWait(50); // the server logs a request when it has read it
        EXPECT_EQ(server->requestCount(), before + row.connections);
    }
}

TEST_F(HttpClientTest, AChunkedBodyIsDecodedWhateverTheChunksSizes) {
    QByteArray body;
    for (int i = 0; body.size() < 3000; ++i)
        body += "line " + QByteArray::number(i) + "\n";
    for (const int size : {1, 7, 1000, 5000}) {
        SCOPED_TRACE(size);
        THttpCli http;
        QBuffer document;
        document.open(QIODevice::WriteOnly);
        http.SetDocumentStream(&document);
        const Outcome outcome = get(
            http,
            server->url(QStringLiteral("/chunked?size=%1&body=").arg(size) +
                        QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(body)))));
        ASSERT_FALSE(outcome.failed) << outcome.text.toStdString();
        // No chunk framing, no trailer, nothing from after the last chunk, and the length
        // beside the chunks counts for nothing.
        EXPECT_EQ(document.data(), body);
        EXPECT_EQ(http.ReceivedBytes(), body.size());
        EXPECT_EQ(http.ResponseLength(), -1);
    }
}

TEST_F(HttpClientTest, BytesPastTheAnnouncedLengthAreNoPartOfTheDocument) {
    THttpCli http;
    QBuffer document;
    document.open(QIODevice::WriteOnly);
    http.SetDocumentStream(&document);
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = get(http, server->url(QStringLiteral("/over")));
    ASSERT_FALSE(outcome.failed) << outcome.text.toStdString();
    EXPECT_EQ(document.data(), QByteArray("hello"));
    EXPECT_LT(clock.elapsed(), 5000); // the server holds the connection for 30 s
}

TEST_F(HttpClientTest, AFastServerAndASlowDiskLeaveTheEventLoopRunning) {
    // A disk that takes a millisecond for each block, and a server that always has the next
    // one waiting: the client must still return to the event loop between its reads.
    class SlowDisk : public QIODevice {
    public:
        SlowDisk() { open(QIODevice::WriteOnly); }
        qint64 count = 0;

    protected:
        qint64 readData(char*, qint64) override { return -1; }
        qint64 writeData(const char*, qint64 length) override {
            QThread::usleep(1000);
            count += length;
            return length;
        }
    } disk;
    THttpCli http;
    http.SetDocumentStream(&disk);
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        worst = qMax(worst, clock.elapsed() - last);
        last = clock.elapsed();
    });
    clock.start();
    timer.start();
    const Outcome outcome = get(http, server->url(QStringLiteral("/huge/8388608")));
    timer.stop();
    worst = qMax(worst, clock.elapsed() - last);
    ASSERT_FALSE(outcome.failed) << outcome.text.toStdString();
    EXPECT_EQ(disk.count, 8388608);
    std::printf("8 MB in %lld ms, worst timer gap %lld ms\n", clock.elapsed(), worst);
    EXPECT_LT(worst, 200);
}

TEST_F(HttpClientTest, AFullDiskIsReportedWithTheSystemsReason) {
    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly))
        GTEST_SKIP() << "no /dev/full here";
    TDocumentFile stream(full);
    THttpCli http;
    http.SetDocumentStream(&stream);
    const Outcome outcome = get(http, server->url(QStringLiteral("/len/100")));
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.text, QStringLiteral("Cannot write the document: No space left on device"));
    EXPECT_EQ(http.DoneError(), httperr::WriteFailed);
}
