// The tray notifier's GTK front: a status icon through libayatana-appindicator3, notifications
// through libnotify, GTK dialogs for questions and answers.
//
// Created and used on the GTK main thread only, after gtk_init and notify_init. The menu is rebuilt
// from TrayCore::BuildMenu() at start, every few seconds and after each chosen item, since an
// indicator's menu is shown by the panel without asking the program first. An item chosen while a
// request of the core runs is not lost: it runs at the next tick, if the menu still has it.
#pragma once
#include <libayatana-appindicator/app-indicator.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "desktop/tray/tray_core.h"

namespace zb::desktop {

class GtkTrayView : public TrayView {
 public:
  explicit GtkTrayView(std::string iniPath);
  ~GtkTrayView() override;
  // `busy`, when given, tells that a request of the core is still running: timers and menu items
  // then wait instead of entering the core again.
  void Attach(TrayCore* core, std::function<bool()> busy = {}) {
    core_ = core;
    busy_ = std::move(busy);
  }
  // Starts the core and the timers; returns when the program should run gtk_main().
  void Run();

  void ShowNotification(const std::string& text, bool critical) override;
  void SetAttention(bool attention) override;
  void OpenManagerPage() override;
  bool Confirm(const std::string& question) override;
  void ShowMessage(const std::string& text) override;
  void Quit() override;

 private:
  static int64_t NowMs();
  static gboolean OnTick(gpointer self);
  static gboolean OnMenuRefresh(gpointer self);
  static void OnItem(GtkMenuItem* item, gpointer self);
  void RebuildMenu();
  // Runs the item of the current menu with that label, if it still has one.
  void RunChoice(const std::string& label);

  std::string iniPath_;
  TrayCore* core_ = nullptr;
  std::function<bool()> busy_;
  int openDialogs_ = 0;  // the menu is not replaced while a question or answer is open
  bool Busy() const { return busy_ && busy_(); }
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::vector<std::string> labels_;  // the current menu's items, in order
  std::string pendingChoice_;        // an item chosen while a request ran; empty for none
};

}  // namespace zb::desktop
