/*
 * Wraps one DAMAGE object and one XFixes region on a window, for the screen capture loop. Init
 * creates both and marks damage pending. OnEvent sets pending again when a damage notification
 * arrives. Take moves the accumulated damage into the region in one request, reads it as
 * rectangles and clears pending. Any failure leaves pending set, so the caller falls back to
 * grabbing everything.
 */
#include "platform/x11_damage_tracker.h"

#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include "mmpcommon/sdk_log.h"
#include "platform/x11_error_trap.h"

X11DamageTracker::X11DamageTracker(Display* display) : display_(display) {}

X11DamageTracker::~X11DamageTracker() {
  // Without a display there is nothing to free; zero handles were never created.
  if (!display_) return;
  if (damage_) XDamageDestroy(display_, damage_);
  if (region_) XFixesDestroyRegion(display_, region_);
}

bool X11DamageTracker::Init(Window window) {
  // A second Init after success only reports availability, without creating a second damage
  // object.
  if (!display_ || damage_) return available();
  int error_base = 0, fixes_event = 0, fixes_error = 0;
  // These are the versions this client asks for; the query calls overwrite them with the server's.
  int major = 1, minor = 1, fixes_major = 2, fixes_minor = 0;
  if (!XDamageQueryExtension(display_, &event_base_, &error_base) ||
      !XDamageQueryVersion(display_, &major, &minor) ||
      !XFixesQueryExtension(display_, &fixes_event, &fixes_error) ||
      !XFixesQueryVersion(display_, &fixes_major, &fixes_minor)) {
    SDK_LOG_WARN("X server reports no screen damage: every pass grabs and converts the screen");
    return false;
  }
  X11ErrorTrap trap(display_);
  region_ = XFixesCreateRegion(display_, nullptr, 0);
  // NonEmpty reporting sends one event when the damage becomes non-empty, not one per drawing.
  damage_ = XDamageCreate(display_, window, XDamageReportNonEmpty);
  // The round trip makes any creation error show now; a half-created pair is torn down and the
  // handles are zeroed, so available() is false.
  if (trap.Sync() != 0) {
    SDK_LOG_WARN("X server refused damage tracking: every pass grabs and converts the screen");
    if (damage_) XDamageDestroy(display_, damage_);
    if (region_) XFixesDestroyRegion(display_, region_);
    damage_ = region_ = 0;
    return false;
  }
  // Starts as pending, so the first pass takes and grabs without waiting for an event.
  pending_ = true;
  return true;
}

bool X11DamageTracker::OnEvent(const XEvent& event) {
  // Damage events carry the extension's own type number, offset from the event base the query
  // returned.
  if (!damage_ || event.type != event_base_ + XDamageNotify) return false;
  pending_ = true;
  return true;
}

bool X11DamageTracker::Take(std::vector<DesktopRect>* rects) {
  rects->clear();
  if (!damage_) return false;
  pending_ = false;
  X11ErrorTrap trap(display_);
  // Moves the damage into the region and empties it, so drawing from now on is reported anew.
  XDamageSubtract(display_, damage_, 0, region_);
  int count = 0;
  XRectangle* parts = XFixesFetchRegion(display_, region_, &count);
  // An empty region yields a null list with count 0, which counts as success.
  const bool ok = trap.error_code() == 0 && (parts != nullptr || count == 0);
  for (int i = 0; ok && i < count; ++i) {
    rects->push_back(DesktopRect{parts[i].x, parts[i].y, parts[i].width, parts[i].height});
  }
  if (parts) XFree(parts);
  if (!ok) {
    // On failure the damage stays pending and no partial list is returned, so the next pass tries
    // again.
    pending_ = true;
    rects->clear();
  }
  return ok;
}
