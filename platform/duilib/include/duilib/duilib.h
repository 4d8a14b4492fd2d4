#pragma once
// The whole toolkit in one include.

#include <duilib/button.h>
#include <duilib/combo.h>
#include <duilib/container.h>
#include <duilib/control.h>
#include <duilib/control_factory.h>
#include <duilib/dialog_builder.h>
#include <duilib/edit.h>
#include <duilib/horizontal_layout.h>
#include <duilib/label.h>
#include <duilib/list.h>
#include <duilib/notify.h>
#include <duilib/option.h>
#include <duilib/paint_manager.h>
#include <duilib/progress.h>
#include <duilib/render.h>
#include <duilib/resource_manager.h>
#include <duilib/tab_layout.h>
#include <duilib/ui_types.h>
#include <duilib/vertical_layout.h>
