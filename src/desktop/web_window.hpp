#pragma once
// The window `main`: a GtkWindow holding one WebKitWebView, made from the configuration. Loop
// thread only.
#include "desktop/app.hpp"
#include "desktop/builder.hpp"

#include <memory>
#include <span>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GList GList;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace vt::desktop {

class WebWindow final : public Window {
 public:
  // Titled, sized to the inner size, held at the minimum size, centred; not yet shown.
  // `automation`: the view may be driven by a WebDriver session (test builds).
  WebWindow(WindowSpec const& spec, WebKitWebContext* context, WebKitUserContentManager* content, bool automation);
  ~WebWindow() override;
  WebWindow(WebWindow const&) = delete;
  WebWindow& operator=(WebWindow const&) = delete;

  std::string const& label() const override { return label_; }
  Result<bool> is_visible() override;
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> unminimize() override;
  Result<void> set_focus() override;

  GtkWindow* gtk_window() const;
  GtkWidget* widget() const { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  std::string label_;
  GtkWidget* window_ = nullptr;  // owned: destroyed with this object
  WebKitWebView* view_ = nullptr;  // a child of window_
};

// Sets WebKit's process environment to match how the window draws (without compositing): no
// DMA-BUF renderer, whose GPU probe loads the whole GL stack before the web process can start
// (about 100 ms of every start on a machine without a GPU). A value the user set is kept.
// Call before any thread of ours starts: it changes the environment.
void prepare_web_engine_environment();

// Decodes the PNG images into pixbufs, largest first; images that do not decode are skipped.
// The caller owns the list (g_list_free_full with g_object_unref).
GList* decode_icons(std::span<IconImage const> icons);

}  // namespace vt::desktop
