/*
 * Defines the kernel's own task and the service plane's name.
 */
#include "platform/kernel/IOTypes.h"

#include "platform/kernel/Task.h"

namespace {
task gKernelTask{"kernel_task", 0};
}

task_t kernel_task = &gKernelTask;

const IORegistryPlane* const gIOServicePlane = "IOService";
