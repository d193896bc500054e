#pragma once

#include <QMarginsF>
#include <QObject>

namespace vantor {

Q_NAMESPACE

enum class VantorPlatform { ios, macos, windows, android };
Q_ENUM_NS(VantorPlatform)

// The layout class of a window: platform and size in logical pixels. Pure value; the
// getters are computed on every read.
class LayoutProfile {
  Q_GADGET
  Q_PROPERTY(double width READ width CONSTANT)
  Q_PROPERTY(double height READ height CONSTANT)
  Q_PROPERTY(bool desktop READ desktop CONSTANT)
  Q_PROPERTY(bool tablet READ tablet CONSTANT)
  Q_PROPERTY(bool persistentSidebar READ persistentSidebar CONSTANT)
  Q_PROPERTY(QMarginsF contentPadding READ contentPadding CONSTANT)
  Q_PROPERTY(double sidePadding READ sidePadding CONSTANT)
  Q_PROPERTY(double paddingTop READ paddingTop CONSTANT)
  Q_PROPERTY(double paddingBottom READ paddingBottom CONSTANT)
  Q_PROPERTY(double maxContentWidth READ maxContentWidth CONSTANT)

 public:
  LayoutProfile() = default;
  LayoutProfile(VantorPlatform platform, double width, double height)
      : m_platform(platform), m_width(width), m_height(height) {}

  // The interface's own platform (the builds are Windows-class desktops) at this size.
  static LayoutProfile resolve(double width, double height) { return {VantorPlatform::windows, width, height}; }

  VantorPlatform platform() const { return m_platform; }
  double width() const { return m_width; }
  double height() const { return m_height; }

  bool desktop() const;
  bool tablet() const;
  bool persistentSidebar() const;
  // Left, top, right, bottom insets of a page.
  QMarginsF contentPadding() const;
  double sidePadding() const { return contentPadding().left(); }
  double paddingTop() const { return contentPadding().top(); }
  double paddingBottom() const { return contentPadding().bottom(); }
  double maxContentWidth() const;

  bool operator==(const LayoutProfile&) const = default;

 private:
  VantorPlatform m_platform = VantorPlatform::windows;
  double m_width = 0;
  double m_height = 0;
};

}  // namespace vantor
