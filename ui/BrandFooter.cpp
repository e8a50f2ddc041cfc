/*
 * Builds a centred row of small, muted labels: version, optional badge, a dot and a link. The
 * public constructor fills in this build's version and channel and hands over to the one that does
 * the work. Font and text colour are set on the footer itself and inherited by the labels, except
 * that the link carries its colour in its markup.
 */
#include "ui/BrandFooter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "ui/UiKit.h"

namespace vosperine::ui {

namespace {

constexpr int footerPixelSize = 11;
constexpr qreal badgeOpacity = 0.18;

// The distribution badge: its label on a faint rust capsule.
class BadgeLabel : public QLabel {
 public:
  explicit BadgeLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // Without this QLabel would guess the format and could read a label as markup.
    setTextFormat(Qt::PlainText);
    setContentsMargins(5, 1, 5, 1);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    {
      // This painter must end before QLabel::paintEvent opens its own on the same widget, hence
      // the inner block. The capsule comes first so the text lies on top.
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      const QRectF capsule = QRectF(rect());
      const qreal radius = capsule.height() / 2;
      QColor fill = brandRust();
      // Only the fill is made faint; the text keeps its full colour.
      fill.setAlphaF(float(badgeOpacity));
      QPainterPath path;
      path.addRoundedRect(capsule, radius, radius);
      painter.fillPath(path, fill);
    }
    QLabel::paintEvent(event);
  }
};

QLabel* footerText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

BrandFooter::BrandFooter(QWidget* parent) : BrandFooter(versionText(), distributionChannel(), parent) {}

BrandFooter::BrandFooter(const QString& version, DistributionChannel channel, QWidget* parent) : QWidget(parent) {
  setFont(systemFont(footerPixelSize));
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, tertiaryLabel());
  setPalette(palette);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  row->addStretch(1);
  version_ = footerText(QStringLiteral("Vosperine ") + version, this);
  version_->setObjectName(QStringLiteral("footerVersion"));
  row->addWidget(version_, 0, Qt::AlignVCenter);
  // With an empty label badge_ stays null, so callers of badge() must check it.
  if (const QString label = badgeLabel(channel); !label.isEmpty()) {
    badge_ = new BadgeLabel(label, this);
    badge_->setObjectName(QStringLiteral("footerBadge"));
    row->addWidget(badge_, 0, Qt::AlignVCenter);
  }
  row->addWidget(footerText(QStringLiteral("·"), this), 0, Qt::AlignVCenter);
  // Our own fixed title and address, so the one place here that reads markup reads none of other people's text.
  link_ = new QLabel(this);
  link_->setObjectName(QStringLiteral("footerLink"));
  link_->setTextFormat(Qt::RichText);
  // The two-argument arg() fills both places in one pass, so a "%20" in the encoded address is not
  // taken for a placeholder. HexArgb keeps the colour's alpha.
  link_->setText(QStringLiteral("<a href=\"%1\" style=\"color: %2; text-decoration: none;\">Brantilo</a>")
                     .arg(makerLink().toString(QUrl::FullyEncoded).toHtmlEscaped(),
                          tertiaryLabel().name(QColor::HexArgb)));
  // The keyboard flag also lets the label take focus, so the link can be reached with Tab.
  link_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  link_->setOpenExternalLinks(true);
  link_->setCursor(Qt::PointingHandCursor);
  row->addWidget(link_, 0, Qt::AlignVCenter);
  // Equal stretches at both ends keep the row centred, with or without a badge.
  row->addStretch(1);
}

}  // namespace vosperine::ui
