/*
 * Tests three helpers that decide what the web view may load. webClientUrl picks the client page:
 * a configured URL as given, otherwise the installed index file as a file URL. isWithinWebClient
 * decides whether a page belongs to that client. isExternalWebUrl decides what may be handed to
 * the system browser. Each test runs a table of inputs and expected answers, so a new edge case is
 * one more row.
 */
#include "app/WebController.h"

#include <gtest/gtest.h>

#include <QUrl>

namespace
{

struct LocalClientCase
{
  const char* indexPath;
  const char* expectedUrl;
};

}  // namespace

TEST(WebClientUrl, InstalledClientBecomesAFileUrlThatKeepsEveryCharacterOfThePath)
{
  // Each reserved character in a folder name must be percent-encoded. An existing escape is
  // encoded again, so "%23" becomes "%2523" and the path is not read as "/opt/#/".
  const LocalClientCase cases[] = {
    {"/opt/Dorv Taldo/web-client/index.html", "file:///opt/Dorv%20Taldo/web-client/index.html"},
    {"/opt/a#b/web-client/index.html", "file:///opt/a%23b/web-client/index.html"},
    {"/opt/a?b=1/web-client/index.html", "file:///opt/a%3Fb=1/web-client/index.html"},
    {"/opt/100%/web-client/index.html", "file:///opt/100%25/web-client/index.html"},
    {"/opt/%23/web-client/index.html", "file:///opt/%2523/web-client/index.html"},
  };
  for (const LocalClientCase& c : cases)
  {
    const QString url = webClientUrl(QString(), c.indexPath);
    EXPECT_EQ(url, c.expectedUrl) << c.indexPath;
    // Parsing the URL back is the real check: a '#' or '?' left raw would turn the rest of the
    // path into a fragment or query and change the local file.
    const QUrl parsed(url);
    EXPECT_TRUE(parsed.fragment().isNull()) << c.indexPath;
    EXPECT_TRUE(parsed.query().isNull()) << c.indexPath;
    EXPECT_EQ(parsed.toLocalFile(), c.indexPath);
  }
}

TEST(WebClientUrl, ConfiguredUrlIsTakenUnchangedAndNothingInstalledGivesNoUrl)
{
  // A configured URL wins over an installed index and keeps its fragment and query untouched.
  EXPECT_EQ(webClientUrl("http://127.0.0.1:8080/web/#!/home?x=1", "/opt/web-client/index.html"),
            "http://127.0.0.1:8080/web/#!/home?x=1");
  // A configured value is not validated; any text passes through.
  EXPECT_EQ(webClientUrl("not a url", QString()), "not a url");
  // With nothing configured and nothing installed the result is an empty string, not a placeholder
  // page.
  EXPECT_EQ(webClientUrl(QString(), QString()), QString());
}

namespace
{

struct OriginCase
{
  const char* url;
  bool allowed;
};

// The client URL and each page are parsed into QUrl here, so the cases exercise the same parsing
// the helper sees in use.
void expectOrigins(const QString& clientUrl, std::initializer_list<OriginCase> cases)
{
  for (const OriginCase& c : cases)
    EXPECT_EQ(isWithinWebClient(QUrl(c.url), QUrl(clientUrl)), c.allowed)
      << c.url << " within " << qPrintable(clientUrl);
}

}  // namespace

TEST(WebClientOrigin, InstalledClientAllowsOnlyItsOwnFolder)
{
  // The allowed area is the folder holding index.html, compared after ".." is resolved. The
  // "web-client-other" row shows the match is by folder, not by string prefix. A file URL naming
  // another host is refused.
  expectOrigins(webClientUrl(QString(), "/opt/a#b/web-client/index.html"),
                {
                  {"file:///opt/a%23b/web-client/index.html", true},
                  {"file:///opt/a%23b/web-client/index.html#!/settings/web/general", true},
                  {"file:///opt/a%23b/web-client/pages/other.html?x=1", true},
                  {"file:///opt/a%23b/web-client/../web-client/index.html", true},
                  {"file:///opt/a%23b/web-client/../secret.html", false},
                  {"file:///opt/a%23b/web-client-other/index.html", false},
                  {"file:///opt/a", false},
                  {"file:///etc/passwd", false},
                  {"file://otherhost/opt/a%23b/web-client/index.html", false},
                  {"http://127.0.0.1/opt/a%23b/web-client/index.html", false},
                  {"https://example.org/", false},
                  {"about:blank", false},
                  {"data:text/html,<p>x</p>", false},
                  {"", false},
                });
}

TEST(WebClientOrigin, ConfiguredClientAllowsItsOriginOnly)
{
  // A served client allows any path on the same scheme, host and port. Scheme and host compare
  // case-insensitively, and a host that only starts with the client's host is refused.
  expectOrigins("http://127.0.0.1:8096/web/index.html", {
                                                          {"http://127.0.0.1:8096/web/index.html#!/home", true},
                                                          {"http://127.0.0.1:8096/other/path?x=1", true},
                                                          {"HTTP://127.0.0.1:8096/web/", true},
                                                          {"http://127.0.0.1:8097/web/index.html", false},
                                                          {"https://127.0.0.1:8096/web/index.html", false},
                                                          {"http://127.0.0.2:8096/web/index.html", false},
                                                          {"http://127.0.0.1.evil.example:8096/", false},
                                                          {"file:///etc/passwd", false},
                                                        });
  // The default port counts as given.
  expectOrigins("https://media.example.org/web/", {
                                                    {"https://media.example.org:443/web/index.html", true},
                                                    {"https://MEDIA.example.org/x", true},
                                                    {"https://media.example.org:8443/web/", false},
                                                    {"http://media.example.org/web/", false},
                                                  });
  // A configured file page allows its own folder, like an installed client.
  expectOrigins("file:///srv/pages/test.html", {
                                                 {"file:///srv/pages/second.html", true},
                                                 {"file:///srv/other/test.html", false},
                                               });
  // An empty client URL allows no page at all, file or web.
  expectOrigins(QString(), {{"file:///opt/web-client/index.html", false}, {"http://127.0.0.1/", false}});
}

TEST(WebClientOrigin, OnlyWebAddressesOpenInTheSystemBrowser)
{
  const OriginCase cases[] = {
    {"http://example.org/help", true},
    {"https://example.org/help?x=1#top", true},
    {"HTTPS://example.org/", true},
    {"file:///etc/passwd", false},
    {"ftp://example.org/file", false},
    {"javascript:alert(1)", false},
    {"mailto:someone@example.org", false},
    {"smb://server/share", false},
    {"data:text/html,x", false},
    {"http:///no-host", false},
    {"", false},
  };
  for (const OriginCase& c : cases)
    EXPECT_EQ(isExternalWebUrl(QUrl(c.url)), c.allowed) << c.url;
}
