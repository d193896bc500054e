/*
 * Declares a QML button item whose state sits in plain fields, read through inline getters and
 * announced by one change signal per property. Setters for the four sides and the four insets
 * funnel into shared helpers, which receive the field together with the signal that belongs to it.
 * Implicit sizes of the content and background are not stored: they are read from the two items on
 * demand. Input and geometry arrive through the overridden QQuickItem handlers.
 */
#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace vantor {

// The base of every button in the interface: press, hover and keyboard-focus state, a
// click from the mouse or the Space key, and a background and content item laid out
// by padding and insets. Each button draws itself with these two items.
//
// Its implicit size is the larger of the background's (plus insets) and the content's
// (plus padding), on each axis, until a button sets that axis itself.
class ButtonBase : public QQuickItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(VantorButtonBase)

  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(bool pressed READ isPressed NOTIFY pressedChanged)
  Q_PROPERTY(bool down READ isDown NOTIFY downChanged)
  Q_PROPERTY(bool checkable READ isCheckable WRITE setCheckable NOTIFY checkableChanged)
  Q_PROPERTY(bool checked READ isChecked WRITE setChecked NOTIFY checkedChanged)
  Q_PROPERTY(bool hovered READ isHovered NOTIFY hoveredChanged)
  Q_PROPERTY(bool hoverEnabled READ isHoverEnabled WRITE setHoverEnabled RESET resetHoverEnabled NOTIFY
                 hoverEnabledChanged)
  Q_PROPERTY(bool visualFocus READ hasVisualFocus NOTIFY visualFocusChanged)
  Q_PROPERTY(Qt::FocusPolicy focusPolicy READ focusPolicy WRITE setFocusPolicy NOTIFY focusPolicyChanged)

  Q_PROPERTY(qreal padding READ padding WRITE setPadding NOTIFY paddingChanged)
  Q_PROPERTY(qreal leftPadding READ leftPadding WRITE setLeftPadding RESET resetLeftPadding NOTIFY
                 leftPaddingChanged)
  Q_PROPERTY(qreal rightPadding READ rightPadding WRITE setRightPadding RESET resetRightPadding NOTIFY
                 rightPaddingChanged)
  Q_PROPERTY(qreal topPadding READ topPadding WRITE setTopPadding RESET resetTopPadding NOTIFY topPaddingChanged)
  Q_PROPERTY(qreal bottomPadding READ bottomPadding WRITE setBottomPadding RESET resetBottomPadding NOTIFY
                 bottomPaddingChanged)
  Q_PROPERTY(qreal leftInset READ leftInset WRITE setLeftInset NOTIFY leftInsetChanged)
  Q_PROPERTY(qreal rightInset READ rightInset WRITE setRightInset NOTIFY rightInsetChanged)
  Q_PROPERTY(qreal topInset READ topInset WRITE setTopInset NOTIFY topInsetChanged)
  Q_PROPERTY(qreal bottomInset READ bottomInset WRITE setBottomInset NOTIFY bottomInsetChanged)
  Q_PROPERTY(qreal availableWidth READ availableWidth NOTIFY availableWidthChanged)
  Q_PROPERTY(qreal availableHeight READ availableHeight NOTIFY availableHeightChanged)

  Q_PROPERTY(QQuickItem* contentItem READ contentItem WRITE setContentItem NOTIFY contentItemChanged)
  Q_PROPERTY(QQuickItem* background READ background WRITE setBackground NOTIFY backgroundChanged)
  Q_PROPERTY(qreal implicitContentWidth READ implicitContentWidth NOTIFY implicitContentWidthChanged)
  Q_PROPERTY(qreal implicitContentHeight READ implicitContentHeight NOTIFY implicitContentHeightChanged)
  Q_PROPERTY(qreal implicitBackgroundWidth READ implicitBackgroundWidth NOTIFY implicitBackgroundWidthChanged)
  Q_PROPERTY(qreal implicitBackgroundHeight READ implicitBackgroundHeight NOTIFY implicitBackgroundHeightChanged)

 public:
  explicit ButtonBase(QQuickItem* parent = nullptr);

  QString text() const { return m_text; }
  void setText(const QString& text);
  bool isPressed() const { return m_pressed; }
  // Reads the same field as isPressed(), so the two properties change together and a binding on
  // down is current only if downChanged accompanies pressedChanged.
  bool isDown() const { return m_pressed; }
  bool isCheckable() const { return m_checkable; }
  void setCheckable(bool checkable);
  bool isChecked() const { return m_checked; }
  void setChecked(bool checked);
  bool isHovered() const { return m_hovered; }
  bool isHoverEnabled() const { return m_hoverEnabled; }
  void setHoverEnabled(bool enabled);
  // QML runs a RESET accessor when a binding yields undefined, which lets a button give up its own
  // hover setting again.
  void resetHoverEnabled();
  bool hasVisualFocus() const { return m_visualFocus; }
  Qt::FocusPolicy focusPolicy() const { return m_focusPolicy; }
  void setFocusPolicy(Qt::FocusPolicy policy);

  qreal padding() const { return m_padding; }
  // Moves each side that has no value of its own as well. With left set to 4, going from 8 to 12
  // leaves leftPadding() at 4 while the other three unset sides go from 8 to 12, so their bindings
  // need their own signals too.
  void setPadding(qreal padding);
  qreal leftPadding() const { return m_left.value(m_padding); }
  // The field and the signal must name the same side: a mismatched pair would compile, yet leave
  // bindings on this side stale.
  void setLeftPadding(qreal v) { setSide(m_left, v, &ButtonBase::leftPaddingChanged); }
  void resetLeftPadding() { resetSide(m_left, &ButtonBase::leftPaddingChanged); }
  qreal rightPadding() const { return m_right.value(m_padding); }
  void setRightPadding(qreal v) { setSide(m_right, v, &ButtonBase::rightPaddingChanged); }
  void resetRightPadding() { resetSide(m_right, &ButtonBase::rightPaddingChanged); }
  qreal topPadding() const { return m_top.value(m_padding); }
  void setTopPadding(qreal v) { setSide(m_top, v, &ButtonBase::topPaddingChanged); }
  void resetTopPadding() { resetSide(m_top, &ButtonBase::topPaddingChanged); }
  qreal bottomPadding() const { return m_bottom.value(m_padding); }
  void setBottomPadding(qreal v) { setSide(m_bottom, v, &ButtonBase::bottomPaddingChanged); }
  void resetBottomPadding() { resetSide(m_bottom, &ButtonBase::bottomPaddingChanged); }
  qreal leftInset() const { return m_leftInset; }
  // An inset is a plain number with no common value to fall back on, which is why insets have no
  // reset as the paddings do.
  void setLeftInset(qreal v) { setInset(m_leftInset, v, &ButtonBase::leftInsetChanged); }
  qreal rightInset() const { return m_rightInset; }
  void setRightInset(qreal v) { setInset(m_rightInset, v, &ButtonBase::rightInsetChanged); }
  qreal topInset() const { return m_topInset; }
  void setTopInset(qreal v) { setInset(m_topInset, v, &ButtonBase::topInsetChanged); }
  qreal bottomInset() const { return m_bottomInset; }
  void setBottomInset(qreal v) { setInset(m_bottomInset, v, &ButtonBase::bottomInsetChanged); }
  qreal availableWidth() const;
  qreal availableHeight() const;

  QQuickItem* contentItem() const { return m_content; }
  void setContentItem(QQuickItem* item);
  QQuickItem* background() const { return m_background; }
  void setBackground(QQuickItem* item);
  // Gives 0 when there is no content item or it has been destroyed. As the value is read live, a
  // change in the item reaches bindings only when implicitContentWidthChanged is emitted for it.
  qreal implicitContentWidth() const { return m_content ? m_content->implicitWidth() : 0; }
  qreal implicitContentHeight() const { return m_content ? m_content->implicitHeight() : 0; }
  qreal implicitBackgroundWidth() const { return m_background ? m_background->implicitWidth() : 0; }
  qreal implicitBackgroundHeight() const { return m_background ? m_background->implicitHeight() : 0; }

  Q_INVOKABLE void toggle();
  // A screen reader's press, found by this name when the button's Accessible has no
  // press handler of its own: a click.
  Q_INVOKABLE void accessiblePressAction();

 signals:
  // The signal occupies the name pressed() in C++, so the getter of the pressed property has to be
  // called something else.
  void pressed();
  void released();
  void canceled();
  void clicked();
  void toggled();

  void textChanged();
  void pressedChanged();
  void downChanged();
  void checkableChanged();
  void checkedChanged();
  void hoveredChanged();
  void hoverEnabledChanged();
  void visualFocusChanged();
  void focusPolicyChanged();
  void paddingChanged();
  void leftPaddingChanged();
  void rightPaddingChanged();
  void topPaddingChanged();
  void bottomPaddingChanged();
  void leftInsetChanged();
  void rightInsetChanged();
  void topInsetChanged();
  void bottomInsetChanged();
  void availableWidthChanged();
  void availableHeightChanged();
  void contentItemChanged();
  void backgroundChanged();
  void implicitContentWidthChanged();
  void implicitContentHeightChanged();
  void implicitBackgroundWidthChanged();
  void implicitBackgroundHeightChanged();

 protected:
  // The QML engine calls this before it assigns the button's properties and componentComplete()
  // after, so setters that run in between see a half-configured button.
  void classBegin() override;
  void componentComplete() override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  // Qt calls this when the item loses the mouse grab, as when a Flickable around it starts to
  // scroll. The release then goes elsewhere, so a press cannot count on mouseReleaseEvent() to end
  // it.
  void mouseUngrabEvent() override;
  void hoverEnterEvent(QHoverEvent* event) override;
  void hoverMoveEvent(QHoverEvent* event) override;
  void hoverLeaveEvent(QHoverEvent* event) override;

 private:
  // A side's padding: its own value once set, else the common padding.
  struct Side {
    // A separate flag, because 0 is a valid padding and could not also mean unset.
    bool set = false;
    qreal own = 0;
    // With a common padding of 8, an unset side gives 8, and a side set to 0 gives 0.
    qreal value(qreal common) const { return set ? own : common; }
  };
  using Signal = void (ButtonBase::*)();

  // Taking the side by reference and the signal as a member pointer lets one body serve all four
  // sides.
  void setSide(Side& side, qreal v, Signal changed);
  void resetSide(Side& side, Signal changed);
  void setInset(qreal& inset, qreal v, Signal changed);
  // The available sizes have no field of their own, so the old ones must be read before the
  // padding changes and passed in; afterwards there is nothing left to compare with.
  void paddingMoved(qreal oldAvailableWidth, qreal oldAvailableHeight);
  void setPressed(bool pressed);
  void setHovered(bool hovered);
  void applyHoverEnabled(bool enabled);
  static void passHoverEnabledDown(QQuickItem* item, bool enabled);
  void setFocusReason(Qt::FocusReason reason);
  // hasVisualFocus() returns a stored flag, which goes stale unless this runs after a change in
  // what it depends on.
  void updateVisualFocus();
  void nextCheckState();
  void finishPress(bool inside);
  void layoutContent();
  void layoutBackground();
  void updateImplicitSize();
  // Width and height have separate handlers because QQuickItem signals its implicit width and
  // implicit height separately.
  void contentImplicitWidthMoved();
  void contentImplicitHeightMoved();
  void backgroundImplicitWidthMoved();
  void backgroundImplicitHeightMoved();
  void backgroundWidthMoved();
  void backgroundHeightMoved();

  QString m_text;
  // QPointer turns null when the item is destroyed elsewhere, which is what makes the null tests
  // in the getters sufficient; a raw pointer would dangle. It does not own the item.
  QPointer<QQuickItem> m_content;
  QPointer<QQuickItem> m_background;
  QPointer<QObject> m_accessible;
  qreal m_padding = 0;
  Side m_left, m_right, m_top, m_bottom;
  qreal m_leftInset = 0, m_rightInset = 0, m_topInset = 0, m_bottomInset = 0;
  // StrongFocus accepts focus both from Tab and from a click.
  Qt::FocusPolicy m_focusPolicy = Qt::StrongFocus;
  // A focus event carries its reason only while it is handled, so the reason is kept here for
  // later use.
  Qt::FocusReason m_focusReason = Qt::OtherFocusReason;
  bool m_pressed = false;
  bool m_checkable = false;
  bool m_checked = false;
  bool m_hovered = false;
  bool m_hoverEnabled = false;
  bool m_explicitHover = false;
  bool m_visualFocus = false;
  // Starts true because a button created directly in C++ gets neither classBegin() nor
  // componentComplete() from the QML engine.
  bool m_complete = true;
  // Whether the button (not this class) gives each implicit axis, and whether the
  // background sizes itself on each axis.
  bool m_ownImplicitWidth = false;
  bool m_ownImplicitHeight = false;
  // The implicit size signals do not tell who made the change, so a flag is needed to keep this
  // class's own updates apart from a size the button sets.
  bool m_settingImplicit = false;
  bool m_backgroundOwnWidth = false;
  bool m_backgroundOwnHeight = false;
  // Resizing the background emits the same width and height signals as a background that resizes
  // itself; this flag tells the two apart.
  bool m_layingOutBackground = false;
};

}  // namespace vantor
