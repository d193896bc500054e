/*
 * Implements a push button as a plain QQuickItem: input handling, check state, hover, focus
 * display, and the layout of a content item and a background. Mouse and Space presses both go
 * through setPressed and end in finishPress, while lost focus or a lost mouse grab cancels them.
 * Padding, inset and child size changes lead to new layout and a new implicit size, which is held
 * back until the component is complete. Guard flags separate sizes written by this class from
 * those set outside, so that outside choices are kept.
 */
#include "ui/button_base.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleHints>

namespace vantor {

namespace {

bool isKeyFocusReason(Qt::FocusReason reason) {
  return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

// Hover follows the nearest ancestor that tells its own (a button, a mouse area, a
// popup), else the environment's and the platform's default.
bool inheritedHoverEnabled(const QQuickItem* item) {
  // The search starts at the item passed in, so callers pass the parent, not the button. The type
  // check skips unrelated properties that share the name but are not bool.
  for (const QQuickItem* p = item; p != nullptr; p = p->parentItem()) {
    const QVariant v = p->property("hoverEnabled");
    if (v.isValid() && v.userType() == QMetaType::Bool) return v.toBool();
  }
  bool ok = false;
  const int env = qEnvironmentVariableIntValue("QT_QUICK_CONTROLS_HOVER_ENABLED", &ok);
  if (ok) return env != 0;
  return QGuiApplication::styleHints()->useHoverEffects();
}

}  // namespace

ButtonBase::ButtonBase(QQuickItem* parent) : QQuickItem(parent) {
  setActiveFocusOnTab(true);
  setAcceptedMouseButtons(Qt::LeftButton);
  // Without a parent this is the environment or platform default; itemChange looks it up again
  // once the button gets a parent or a window.
  m_hoverEnabled = inheritedHoverEnabled(parent);
  setAcceptHoverEvents(m_hoverEnabled);
  // An implicit size given by the button itself is kept: only this class writes it
  // under m_settingImplicit.
  connect(this, &QQuickItem::implicitWidthChanged, this, [this] {
    if (!m_settingImplicit) m_ownImplicitWidth = true;
  });
  connect(this, &QQuickItem::implicitHeightChanged, this, [this] {
    if (!m_settingImplicit) m_ownImplicitHeight = true;
  });
}

void ButtonBase::classBegin() {
  QQuickItem::classBegin();
  m_complete = false;
}

void ButtonBase::componentComplete() {
  QQuickItem::componentComplete();
  m_complete = true;
  // Paddings, insets and child items set during creation are all known by now. Implicit size
  // updates were ignored until m_complete was raised, so this is the first one that counts.
  layoutContent();
  layoutBackground();
  updateImplicitSize();
}

void ButtonBase::setText(const QString& text) {
  if (text == m_text) return;
  m_text = text;
  emit textChanged();
}

void ButtonBase::setPressed(bool pressed) {
  if (pressed == m_pressed) return;
  m_pressed = pressed;
  // The state a screen reader reads, on the Accessible attached object once made.
  for (QObject* child : children()) {
    // The attached object is matched by class name among the QObject children, so nothing happens
    // when the button has none.
    if (child->inherits("QQuickAccessibleAttached")) child->setProperty("pressed", pressed);
  }
  emit pressedChanged();
  emit downChanged();
}

void ButtonBase::setCheckable(bool checkable) {
  if (checkable == m_checkable) return;
  m_checkable = checkable;
  emit checkableChanged();
}

void ButtonBase::setChecked(bool checked) {
  if (checked == m_checked) return;
  // Checking a button makes it checkable first, so checkableChanged arrives before checkedChanged.
  // Unchecking leaves checkable as it is.
  if (checked && !m_checkable) setCheckable(true);
  m_checked = checked;
  emit checkedChanged();
}

void ButtonBase::toggle() { setChecked(!m_checked); }

void ButtonBase::accessiblePressAction() {
  // Goes straight to clicked, without the pressed and released signals or a change of check state.
  if (isEnabled()) emit clicked();
}

// The step for user input: it adds toggled to the checkedChanged that setChecked sends. Calling
// toggle or setChecked directly does not emit toggled.
void ButtonBase::nextCheckState() {
  if (!m_checkable) return;
  toggle();
  emit toggled();
}

void ButtonBase::setHovered(bool hovered) {
  if (hovered == m_hovered) return;
  m_hovered = hovered;
  emit hoveredChanged();
}

void ButtonBase::setHoverEnabled(bool enabled) {
  // Recorded even when the value is unchanged, because from now on the button must stop following
  // its ancestors.
  m_explicitHover = true;
  applyHoverEnabled(enabled);
}

void ButtonBase::resetHoverEnabled() {
  m_explicitHover = false;
  applyHoverEnabled(inheritedHoverEnabled(parentItem()));
}

void ButtonBase::applyHoverEnabled(bool enabled) {
  if (enabled == m_hoverEnabled) return;
  m_hoverEnabled = enabled;
  setAcceptHoverEvents(enabled);
  // With hover events switched off no leave event will arrive, so a hovered state would otherwise
  // stick.
  if (!enabled) setHovered(false);
  passHoverEnabledDown(this, enabled);
  emit hoverEnabledChanged();
}

void ButtonBase::passHoverEnabledDown(QQuickItem* item, bool enabled) {
  for (QQuickItem* child : item->childItems()) {
    // A button that follows its ancestors takes the new value and passes it on itself.
    if (auto* button = qobject_cast<ButtonBase*>(child)) {
      // A button with its own setting is left alone along with everything below it, since its
      // descendants take their value from it as the nearest ancestor.
      if (!button->m_explicitHover) button->applyHoverEnabled(enabled);
      continue;
    }
    passHoverEnabledDown(child, enabled);
  }
}

void ButtonBase::setFocusPolicy(Qt::FocusPolicy policy) {
  if (policy == m_focusPolicy) return;
  m_focusPolicy = policy;
  // Only the Tab bit decides whether the item joins the tab chain; click focus is checked
  // separately in the mouse handlers.
  setActiveFocusOnTab(policy & Qt::TabFocus);
  emit focusPolicyChanged();
}

void ButtonBase::setFocusReason(Qt::FocusReason reason) {
  m_focusReason = reason;
  updateVisualFocus();
}

// Needs both active focus and a keyboard reason. These can change at different moments, so focus
// events and itemChange both call it, and the comparison prevents repeated signals.
void ButtonBase::updateVisualFocus() {
  const bool visual = hasActiveFocus() && isKeyFocusReason(m_focusReason);
  if (visual == m_visualFocus) return;
  m_visualFocus = visual;
  emit visualFocusChanged();
}

void ButtonBase::focusInEvent(QFocusEvent* event) {
  QQuickItem::focusInEvent(event);
  setFocusReason(event->reason());
}

void ButtonBase::focusOutEvent(QFocusEvent* event) {
  QQuickItem::focusOutEvent(event);
  setFocusReason(event->reason());
  // The key release would go to the new focus item, so a press still held must end here, without a
  // click.
  if (m_pressed) {
    setPressed(false);
    emit canceled();
  }
}

void ButtonBase::keyPressEvent(QKeyEvent* event) {
  // Other keys, Enter included, are left to the base class.
  if (event->key() != Qt::Key_Space) {
    QQuickItem::keyPressEvent(event);
    return;
  }
  setPressed(true);
  emit pressed();
  event->accept();
}

void ButtonBase::keyReleaseEvent(QKeyEvent* event) {
  // A Space release counts only if the button is still pressed; after a focus loss has cancelled
  // the press, it is passed on.
  if (event->key() != Qt::Key_Space || !m_pressed) {
    QQuickItem::keyReleaseEvent(event);
    return;
  }
  finishPress(true);
  event->accept();
}

void ButtonBase::finishPress(bool inside) {
  // Read before setPressed clears it, since it decides between a click and a cancel.
  const bool wasPressed = m_pressed;
  setPressed(false);
  // The check state changes before released and clicked are sent, so their handlers already see
  // the new value.
  if (inside) nextCheckState();
  if (!wasPressed) {
    emit canceled();
    return;
  }
  emit released();
  // Tested after released, because a handler of that signal may have disabled the button.
  if (isEnabled()) emit clicked();
}

void ButtonBase::mousePressEvent(QMouseEvent* event) {
  // Focus is taken on press or on release, depending on the platform's style hint;
  // mouseReleaseEvent has the opposite test. The whole mask is compared because ClickFocus must be
  // fully contained in the policy. The mouse reason keeps visualFocus off.
  if ((m_focusPolicy & Qt::ClickFocus) == Qt::ClickFocus && !QGuiApplication::styleHints()->setFocusOnTouchRelease())
    forceActiveFocus(Qt::MouseFocusReason);
  setPressed(true);
  emit pressed();
  event->accept();
}

void ButtonBase::mouseMoveEvent(QMouseEvent* event) {
  // Dragging out of the button lifts it and dragging back presses it again. Whether that ends in a
  // click is settled at the release.
  setPressed(contains(event->position()));
  event->accept();
}

void ButtonBase::mouseReleaseEvent(QMouseEvent* event) {
  if ((m_focusPolicy & Qt::ClickFocus) == Qt::ClickFocus && QGuiApplication::styleHints()->setFocusOnTouchRelease())
    forceActiveFocus(Qt::MouseFocusReason);
  finishPress(contains(event->position()));
  event->accept();
}

void ButtonBase::mouseUngrabEvent() {
  // After an ordinary release the pressed state is already cleared, so an ungrab that follows it
  // emits nothing.
  if (!m_pressed) return;
  setPressed(false);
  emit canceled();
}

// Hover events go on to the items below, so their hover handlers see the pointer too.
void ButtonBase::hoverEnterEvent(QHoverEvent* event) {
  setHovered(m_hoverEnabled);
  event->ignore();
}

void ButtonBase::hoverMoveEvent(QHoverEvent* event) {
  setHovered(m_hoverEnabled && contains(event->position()));
  event->ignore();
}

void ButtonBase::hoverLeaveEvent(QHoverEvent* event) {
  setHovered(false);
  event->ignore();
}

void ButtonBase::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickItem::itemChange(change, value);
  switch (change) {
    case ItemVisibleHasChanged:
      // A hidden item cannot count on a leave event, so hover is cleared here.
      if (!value.boolValue) setHovered(false);
      break;
    case ItemParentHasChanged:
    case ItemSceneChange:
      // ItemChangeData is a union: item is valid only for a parent change and window only for a
      // scene change, hence the paired tests. A null value means the button is being removed, and
      // it then keeps its last setting.
      if (!m_explicitHover && ((change == ItemParentHasChanged && value.item) ||
                               (change == ItemSceneChange && value.window)))
        applyHoverEnabled(inheritedHoverEnabled(parentItem()));
      break;
    case ItemActiveFocusHasChanged:
      updateVisualFocus();
      break;
    default:
      break;
  }
}

// Clamped at zero: a width of 10 with paddings of 8 on both sides gives 0, not -6, so the content
// never gets a negative size.
qreal ButtonBase::availableWidth() const { return qMax<qreal>(0, width() - leftPadding() - rightPadding()); }
qreal ButtonBase::availableHeight() const { return qMax<qreal>(0, height() - topPadding() - bottomPadding()); }

// The caller must measure the old available size before it changes a padding, as it cannot be
// recovered afterwards.
void ButtonBase::paddingMoved(qreal oldAvailableWidth, qreal oldAvailableHeight) {
  layoutContent();
  updateImplicitSize();
  if (!qFuzzyCompare(oldAvailableWidth, availableWidth())) emit availableWidthChanged();
  if (!qFuzzyCompare(oldAvailableHeight, availableHeight())) emit availableHeightChanged();
}

void ButtonBase::setPadding(qreal padding) {
  if (qFuzzyCompare(padding, m_padding)) return;
  const qreal w = availableWidth();
  const qreal h = availableHeight();
  // Effective values are saved first, so only the sides that really move with the common padding
  // send a signal.
  const qreal left = leftPadding(), right = rightPadding(), top = topPadding(), bottom = bottomPadding();
  m_padding = padding;
  emit paddingChanged();
  if (!qFuzzyCompare(left, leftPadding())) emit leftPaddingChanged();
  if (!qFuzzyCompare(right, rightPadding())) emit rightPaddingChanged();
  if (!qFuzzyCompare(top, topPadding())) emit topPaddingChanged();
  if (!qFuzzyCompare(bottom, bottomPadding())) emit bottomPaddingChanged();
  paddingMoved(w, h);
}

void ButtonBase::setSide(Side& side, qreal v, Signal changed) {
  const qreal old = side.value(m_padding);
  const qreal w = availableWidth();
  const qreal h = availableHeight();
  // Marked as set before the equality test, so that a side given the current common value still
  // counts as explicitly set.
  side.set = true;
  side.own = v;
  if (qFuzzyCompare(old, v)) return;
  emit(this->*changed)();
  paddingMoved(w, h);
}

void ButtonBase::resetSide(Side& side, Signal changed) {
  if (!side.set) return;
  // Moving the side to the common padding reuses the signal and layout work. The flag is cleared
  // afterwards because setSide raises it.
  setSide(side, m_padding, changed);
  side.set = false;
}

void ButtonBase::setInset(qreal& inset, qreal v, Signal changed) {
  if (qFuzzyCompare(inset, v)) return;
  inset = v;
  emit(this->*changed)();
  // Insets affect only the background and the implicit size; the content stays where it is.
  layoutBackground();
  updateImplicitSize();
}

void ButtonBase::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickItem::geometryChange(newGeometry, oldGeometry);
  // A pure move changes no child geometry, because children are placed relative to the button.
  if (newGeometry.size() == oldGeometry.size()) return;
  layoutContent();
  layoutBackground();
  if (!qFuzzyCompare(newGeometry.width(), oldGeometry.width())) emit availableWidthChanged();
  if (!qFuzzyCompare(newGeometry.height(), oldGeometry.height())) emit availableHeightChanged();
}

void ButtonBase::setContentItem(QQuickItem* item) {
  if (item == m_content) return;
  // Measured before the swap, since these values depend on the current content item.
  const qreal oldW = implicitContentWidth();
  const qreal oldH = implicitContentHeight();
  if (m_content) {
    // Otherwise a replaced item's later size changes would keep driving this button.
    disconnect(m_content, nullptr, this, nullptr);
    // A replaced item leaves the scene; the object that made it still owns it.
    m_content->setParentItem(nullptr);
    m_content->setVisible(false);
  }
  m_content = item;
  if (item) {
    item->setParentItem(this);
    connect(item, &QQuickItem::implicitWidthChanged, this, &ButtonBase::contentImplicitWidthMoved);
    connect(item, &QQuickItem::implicitHeightChanged, this, &ButtonBase::contentImplicitHeightMoved);
    // Before completion the layout is left to componentComplete or an earlier geometry or padding
    // change.
    if (m_complete) layoutContent();
  }
  emit contentItemChanged();
  if (!qFuzzyCompare(oldW, implicitContentWidth())) emit implicitContentWidthChanged();
  if (!qFuzzyCompare(oldH, implicitContentHeight())) emit implicitContentHeightChanged();
  updateImplicitSize();
}

void ButtonBase::setBackground(QQuickItem* item) {
  if (item == m_background) return;
  const qreal oldW = implicitBackgroundWidth();
  const qreal oldH = implicitBackgroundHeight();
  if (m_background) {
    disconnect(m_background, nullptr, this, nullptr);
    m_background->setParentItem(nullptr);
    m_background->setVisible(false);
  }
  m_background = item;
  // The flags described the previous background; the new one starts as sized by the button.
  m_backgroundOwnWidth = false;
  m_backgroundOwnHeight = false;
  if (item) {
    item->setParentItem(this);
    // Puts the background behind the content. A z of zero is treated as not chosen, and any other
    // value is respected.
    if (qFuzzyIsNull(item->z())) item->setZ(-1);
    connect(item, &QQuickItem::implicitWidthChanged, this, &ButtonBase::backgroundImplicitWidthMoved);
    connect(item, &QQuickItem::implicitHeightChanged, this, &ButtonBase::backgroundImplicitHeightMoved);
    // These two connections detect a background that is resized from outside.
    connect(item, &QQuickItem::widthChanged, this, &ButtonBase::backgroundWidthMoved);
    connect(item, &QQuickItem::heightChanged, this, &ButtonBase::backgroundHeightMoved);
    if (m_complete) layoutBackground();
  }
  emit backgroundChanged();
  if (!qFuzzyCompare(oldW, implicitBackgroundWidth())) emit implicitBackgroundWidthChanged();
  if (!qFuzzyCompare(oldH, implicitBackgroundHeight())) emit implicitBackgroundHeightChanged();
  updateImplicitSize();
}

void ButtonBase::contentImplicitWidthMoved() {
  emit implicitContentWidthChanged();
  updateImplicitSize();
}

void ButtonBase::contentImplicitHeightMoved() {
  emit implicitContentHeightChanged();
  updateImplicitSize();
}

void ButtonBase::backgroundImplicitWidthMoved() {
  emit implicitBackgroundWidthChanged();
  updateImplicitSize();
}

void ButtonBase::backgroundImplicitHeightMoved() {
  emit implicitBackgroundHeightChanged();
  updateImplicitSize();
}

// A background that sizes itself (a width binding, say) keeps its size.
void ButtonBase::backgroundWidthMoved() {
  // The button's own resizing in layoutBackground sends the same signal; the flag tells the two
  // apart.
  if (!m_layingOutBackground) m_backgroundOwnWidth = true;
}

void ButtonBase::backgroundHeightMoved() {
  if (!m_layingOutBackground) m_backgroundOwnHeight = true;
}

// Also while the button is being made: a size from a binding reaches the content before
// the content completes, so a column inside knows its height at once.
void ButtonBase::layoutContent() {
  if (!m_content) return;
  m_content->setPosition(QPointF(leftPadding(), topPadding()));
  m_content->setSize(QSizeF(availableWidth(), availableHeight()));
}

// The background fills the button less its insets, on each axis where it neither
// sizes itself nor sits away from the corner; insets always place it.
void ButtonBase::layoutBackground() {
  if (!m_background) return;
  m_layingOutBackground = true;
  // Either inset on an axis forces placement there. With a width of 100, a left inset of 4 and a
  // right inset of 6, the background sits at x = 4 and is 90 wide, even if it had its own width.
  const bool insetX = !qFuzzyIsNull(m_leftInset) || !qFuzzyIsNull(m_rightInset);
  const bool insetY = !qFuzzyIsNull(m_topInset) || !qFuzzyIsNull(m_bottomInset);
  if ((!m_backgroundOwnWidth && qFuzzyIsNull(m_background->x())) || insetX) {
    m_background->setX(m_leftInset);
    if (!m_backgroundOwnWidth || insetX) m_background->setWidth(width() - m_leftInset - m_rightInset);
  }
  if ((!m_backgroundOwnHeight && qFuzzyIsNull(m_background->y())) || insetY) {
    m_background->setY(m_topInset);
    if (!m_backgroundOwnHeight || insetY) m_background->setHeight(height() - m_topInset - m_bottomInset);
  }
  m_layingOutBackground = false;
}

void ButtonBase::updateImplicitSize() {
  if (!m_complete) return;
  // Lets the constructor's handlers recognise the writes below as internal. Without it the first
  // update would mark the size as given from outside and freeze it.
  m_settingImplicit = true;
  // The larger need wins. A background 80 wide without insets and content 70 wide with paddings of
  // 12 give max(80, 94) = 94. An axis whose implicit size was given from outside is skipped.
  if (!m_ownImplicitWidth)
    setImplicitWidth(qMax(implicitBackgroundWidth() + m_leftInset + m_rightInset,
                          implicitContentWidth() + leftPadding() + rightPadding()));
  if (!m_ownImplicitHeight)
    setImplicitHeight(qMax(implicitBackgroundHeight() + m_topInset + m_bottomInset,
                           implicitContentHeight() + topPadding() + bottomPadding()));
  m_settingImplicit = false;
}

}  // namespace vantor
