/*
 * Connects the tray core to the desktop: timers and menu clicks drive the core, and the core calls
 * back here for notifications, dialogs and the icon's state. A request or a dialog turns the main
 * loop again from inside a core call, so timers can fire before that call has returned. Busy()
 * holds back ticks and clicks during a request, and an open dialog holds back the timed menu
 * rebuild. Attach must come before Run, which uses the core at once.
 */
#include "desktop/notify/gtk_tray_view.h"

#include <libnotify/notify.h>

#include <ctime>

#include "desktop/open/manager_page.h"

namespace zb::desktop {
namespace {

constexpr const char* kTitle = "ZephonBay Notification";
constexpr const char* kIcon = "drive-harddisk";
constexpr const char* kAttentionIcon = "dialog-warning";
constexpr guint kTickMs = 100;
constexpr guint kMenuRefreshMs = 5000;

}  // namespace

GtkTrayView::GtkTrayView(std::string iniPath) : iniPath_(std::move(iniPath)) {
  indicator_ = app_indicator_new("zbnotify", kIcon, APP_INDICATOR_CATEGORY_HARDWARE);
  // Set once here, so that SetAttention only has to switch the status.
  app_indicator_set_attention_icon_full(indicator_, kAttentionIcon, kTitle);
  app_indicator_set_title(indicator_, kTitle);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

GtkTrayView::~GtkTrayView() {
  if (indicator_) g_object_unref(indicator_);
}

// Monotonic microseconds cut to milliseconds: setting the wall clock does not disturb the core's
// timing.
int64_t GtkTrayView::NowMs() { return g_get_monotonic_time() / 1000; }

void GtkTrayView::Run() {
  core_->Start(NowMs());
  RebuildMenu();
  // Both timers hold a bare pointer to this view and go on for as long as the main loop runs, so
  // the view must outlive the loop.
  g_timeout_add(kTickMs, &GtkTrayView::OnTick, this);
  g_timeout_add(kMenuRefreshMs, &GtkTrayView::OnMenuRefresh, this);
}

gboolean GtkTrayView::OnTick(gpointer self) {
  auto* view = static_cast<GtkTrayView*>(self);
  if (view->Busy()) return G_SOURCE_CONTINUE;
  if (!view->pendingChoice_.empty()) {
    std::string label;
    // Swapping empties pendingChoice_ before the choice runs. The choice may turn the main loop
    // again, and a nested tick that still found the label would run it a second time.
    label.swap(view->pendingChoice_);
    view->RunChoice(label);
    return G_SOURCE_CONTINUE;
  }
  view->core_->Advance(NowMs());
  return G_SOURCE_CONTINUE;
}

gboolean GtkTrayView::OnMenuRefresh(gpointer self) {
  auto* view = static_cast<GtkTrayView*>(self);
  // A waiting choice also blocks the rebuild, because RunChoice looks its label up in the current
  // labels_.
  if (!view->Busy() && view->openDialogs_ == 0 && view->pendingChoice_.empty()) view->RebuildMenu();
  return G_SOURCE_CONTINUE;
}

void GtkTrayView::RebuildMenu() {
  GtkWidget* menu = gtk_menu_new();
  // The items below are made from this same list in the same order, so a position in labels_ is
  // the index that Choose takes.
  labels_ = core_->BuildMenu();
  const std::vector<std::string>& items = labels_;
  GtkWidget* first = nullptr;
  for (size_t i = 0; i < items.size(); ++i) {
    GtkWidget* item = gtk_menu_item_new_with_label(items[i].c_str());
    g_signal_connect(item, "activate", G_CALLBACK(&GtkTrayView::OnItem), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    if (i == 0) first = item;
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  // A secondary click on the icon, usually the middle button, activates the first item; with no
  // items the target is null.
  app_indicator_set_secondary_activate_target(indicator_, first);
  menu_ = menu;
}

void GtkTrayView::OnItem(GtkMenuItem* item, gpointer self) {
  auto* view = static_cast<GtkTrayView*>(self);
  const char* label = gtk_menu_item_get_label(item);
  if (label == nullptr) return;
  // While a request runs, the choice waits for the next tick (the menu may be replaced meanwhile, so
  // it is kept by its label).
  if (view->Busy()) {
    view->pendingChoice_ = label;
    return;
  }
  // The label is copied into a std::string for this call, so it stays valid when the rebuild
  // replaces the item that owns the text.
  view->RunChoice(label);
}

void GtkTrayView::RunChoice(const std::string& label) {
  for (size_t i = 0; i < labels_.size(); ++i) {
    if (labels_[i] == label) {
      core_->Choose(i);
      // This replaces labels_, the list being walked, so the loop must be left right after it.
      RebuildMenu();
      return;
    }
  }
  // The item went away with a newer menu (the disk is gone): nothing to do.
}

void GtkTrayView::ShowNotification(const std::string& text, bool critical) {
  NotifyNotification* note = notify_notification_new(kTitle, text.c_str(), critical ? kAttentionIcon : kIcon);
  notify_notification_set_urgency(note, critical ? NOTIFY_URGENCY_CRITICAL : NOTIFY_URGENCY_NORMAL);
  notify_notification_set_timeout(note, 3000);
  notify_notification_show(note, nullptr);
  g_object_unref(note);
}

void GtkTrayView::SetAttention(bool attention) {
  app_indicator_set_status(indicator_, attention ? APP_INDICATOR_STATUS_ATTENTION : APP_INDICATOR_STATUS_ACTIVE);
}

void GtkTrayView::OpenManagerPage() {
  XdgOpenBrowser browser;
  if (!browser.Open(ManagerUrl(ManagerPort(iniPath_)))) ShowMessage("Cannot start xdg-open.");
}

bool GtkTrayView::Confirm(const std::string& question) {
  // Passing the text through "%s" keeps a percent sign in it from being read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK_CANCEL,
                                             "%s", question.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kTitle);
  // OK is the default button: Return answers OK, Escape cancels.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // gtk_dialog_run turns a nested main loop in which the timers still fire. A count, unlike a
  // flag, stays right when a second dialog opens over the first.
  ++openDialogs_;
  const int answer = gtk_dialog_run(GTK_DIALOG(dialog));
  --openDialogs_;
  gtk_widget_destroy(dialog);
  // Closing the window gives a response other than OK and so counts as a refusal.
  return answer == GTK_RESPONSE_OK;
}

void GtkTrayView::ShowMessage(const std::string& text) {
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kTitle);
  ++openDialogs_;
  gtk_dialog_run(GTK_DIALOG(dialog));
  --openDialogs_;
  gtk_widget_destroy(dialog);
}

void GtkTrayView::Quit() {
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
  gtk_main_quit();
}

}  // namespace zb::desktop
