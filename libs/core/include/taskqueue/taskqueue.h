#pragma once
// The task queue with its tasks, batches and the progress tree that callers build beside it.

#include "taskqueue/progress_node.h"
#include "taskqueue/task.h"
#include "taskqueue/task_batch.h"
#include "taskqueue/task_queue.h"
