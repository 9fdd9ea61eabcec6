// The process-wide service pointers handed to every component server.
#pragma once

namespace qv {

struct IQvKernel;
struct IStringService;
struct IMemoryService;
struct ISortService;
struct IStreamUtility;
struct IMathService;
struct ITimeService;
struct IPathService;
struct ICipherHelper;

// The order is part of the server contract: servers receive a copy in this order.
struct QvServicePointers {
  IQvKernel* kernel;
  IStringService* strings;
  IMemoryService* memory;
  ISortService* sort;
  IStreamUtility* streams;
  IMathService* math;
  ITimeService* time;
  IPathService* paths;
  ICipherHelper* cipher;
};

// The core module's copy. Services publish themselves as they are constructed;
// the kernel pointer is set by start-up and cleared at shutdown.
QvServicePointers& Services();

}  // namespace qv
