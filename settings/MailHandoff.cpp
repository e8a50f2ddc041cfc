#include "settings/MailHandoff.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>

#include "core/Base64Url.h"
#include "core/BoardInvite.h"

namespace vosperine::ui {
namespace {

constexpr int queryWaitMs = 2000;

// The secrets of the redaction in force on this thread, if any.
thread_local const QStringList* redactedOnThisThread = nullptr;
QtMessageHandler handlerBeforeRedaction = nullptr;

void redactingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (!redactedOnThisThread) {
    handlerBeforeRedaction(type, context, message);
    return;
  }
  QString text = message;
  for (const QString& secret : *redactedOnThisThread) text.replace(secret, QLatin1String(redactedLink));
  handlerBeforeRedaction(type, context, text);
}

}  // namespace

LinkRedaction::LinkRedaction(QStringList secrets) : secrets_(std::move(secrets)) {
  redactedOnThisThread = &secrets_;
  handlerBeforeRedaction = qInstallMessageHandler(redactingHandler);
}

LinkRedaction::~LinkRedaction() {
  qInstallMessageHandler(handlerBeforeRedaction);
  redactedOnThisThread = nullptr;
}

QStringList LinkRedaction::formsOf(const QUrl& mail, const std::string& link) {
  const QString whole = QString::fromStdString(link);
  QStringList forms = {mail.toString(),
                       mail.toString(QUrl::FullyEncoded),
                       mail.toString(QUrl::FullyDecoded),
                       mail.toDisplayString(),
                       whole,
                       QString::fromLatin1(QUrl::toPercentEncoding(whole))};
  // Its parts, however the rest of it was written: the link secret (base64url, never escaped) and the ids.
  if (const auto invite = BoardInvite::parseURL(link)) {
    forms << QString::fromStdString(base64urlEncode(invite->link)) << QString::fromStdString(invite->invite)
          << QString::fromStdString(invite->board);
  }
  forms.removeAll(QString());
  forms.removeDuplicates();
  std::stable_sort(forms.begin(), forms.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
  return forms;
}

MailHandler findMailHandler() {
  const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  if (xdgMime.isEmpty()) return MailHandler::unknown;
  QProcess query;
  query.setStandardInputFile(QProcess::nullDevice());
  query.setStandardErrorFile(QProcess::nullDevice());
  query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/mailto")});
  if (!query.waitForFinished(queryWaitMs)) {
    query.kill();
    query.waitForFinished(queryWaitMs);
    return MailHandler::unknown;
  }
  if (query.exitStatus() != QProcess::NormalExit) return MailHandler::unknown;
  // It names the desktop entry of the app, or nothing.
  return query.readAllStandardOutput().trimmed().isEmpty() ? MailHandler::absent : MailHandler::present;
}

bool openInMailApp(const QUrl& mail, const std::string& link) {
  const MailHandler handler = findMailHandler();
  if (handler == MailHandler::absent) return false;
  const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (handler == MailHandler::present && !xdgOpen.isEmpty()) {
    // Neither xdg-open nor the mail app it starts may write the link where the app's output is kept.
    QProcess opener;
    opener.setProgram(xdgOpen);
    opener.setArguments({QString::fromLatin1(mail.toEncoded())});
    opener.setStandardInputFile(QProcess::nullDevice());
    opener.setStandardOutputFile(QProcess::nullDevice());
    opener.setStandardErrorFile(QProcess::nullDevice());
    return opener.startDetached();
  }
  const LinkRedaction redaction(LinkRedaction::formsOf(mail, link));
  return QDesktopServices::openUrl(mail);
}

}  // namespace vosperine::ui
