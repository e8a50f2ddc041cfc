// The invite's QR code read back by a real decoder, and the link that "Send" hands to the desktop.
#include <gtest/gtest.h>

#include <QUrlQuery>

#include "QrDecoding.h"
#include "core/BoardInvite.h"
#include "core/RandomBytes.h"
#include "core/ServerConfig.h"
#include "settings/ShareBoardView.h"

using namespace vosperine;
using namespace vosperine::ui;

namespace {

std::string inviteLink(const std::optional<std::string>& server) {
  BoardInvite invite;
  invite.board = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  invite.invite = "a1b2c3d4-e5f6-4789-9abc-def012345678";
  invite.link = randomBytes(64);
  if (server) invite.server = ServerConfig{Uuid::random(), "", *server};
  return invite.url().value();
}

}  // namespace

TEST(QrCodeTest, TheCodeCarriesTheLinkByteForByteInPureBlackAndWhite) {
  const std::vector<std::string> links = {
      inviteLink(std::nullopt),
      inviteLink("http://192.168.1.20:8080"),
      inviteLink("https://boards.example.org"),
      "vosperine://join#plain",
  };
  for (const auto& link : links) {
    for (const int width : {600, 220}) {
      const QImage code = qrImage(link, width);
      ASSERT_FALSE(code.isNull()) << link;
      EXPECT_EQ(code.size(), QSize(width, width));
      EXPECT_TRUE(isPureBlackAndWhite(code)) << link;
      EXPECT_EQ(decodeQr(code), link) << link << " at " << width;
    }
  }
  // The server's address travels encoded twice: the escapes of its escapes are in the code as they stand.
  EXPECT_NE(links[1].find("%25"), std::string::npos);
}

// A code on a screen is read through glare, moiré and a shaky camera: level M restores what hides up to 15 % of it.
TEST(QrCodeTest, TheCodeIsMadeAtErrorCorrectionLevelM) {
  for (const auto& link : {inviteLink(std::nullopt), inviteLink("https://boards.example.org")}) {
    const auto read = readQr(qrImage(link, 600));
    ASSERT_TRUE(read) << link;
    EXPECT_EQ(read->bytes, link);
    EXPECT_EQ(read->errorCorrection, "M") << link;
  }
}

TEST(QrCodeTest, SendOpensAMailWithTheLinkAsItsBody) {
  const std::string link = inviteLink("http://192.168.1.20:8080");
  const QUrl url = sendLinkURL(link);
  EXPECT_EQ(url.scheme(), QStringLiteral("mailto"));
  EXPECT_TRUE(url.path().isEmpty());
  const QUrlQuery query(url);
  EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded).toStdString(), link);
  EXPECT_FALSE(query.hasQueryItem(QStringLiteral("subject")));
}

TEST(QrCodeTest, TooMuchForAQrCodeGivesNoImage) {
  EXPECT_TRUE(qrImage(std::string(4000, 'x'), 600).isNull());
  EXPECT_TRUE(qrImage("vosperine://join#x", 0).isNull());
}
