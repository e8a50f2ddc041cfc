#pragma once
// The footer of the windows: "Vosperine <version> (<build>)", the distribution badge, and the maker's link.
#include <QWidget>

#include "ui/Brand.h"

class QLabel;

namespace vosperine::ui {

class BrandFooter : public QWidget {
 public:
  explicit BrandFooter(QWidget* parent = nullptr);
  // The footer of a build of the given channel (tests show each).
  BrandFooter(const QString& version, DistributionChannel channel, QWidget* parent = nullptr);

  QLabel* versionLabel() const { return version_; }
  QLabel* badge() const { return badge_; }  // null when the channel has no badge
  QLabel* link() const { return link_; }

 private:
  QLabel* version_ = nullptr;
  QLabel* badge_ = nullptr;
  QLabel* link_ = nullptr;
};

}  // namespace vosperine::ui
