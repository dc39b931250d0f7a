/*
 * A sink's destruction makes the registry drop messages still addressed to it.
 */
#include "mmpcommon/message_sink.h"

#include "mmpcommon/queue_registry.h"

MessageSink::~MessageSink() {
  QueueRegistry::Instance()->Clear(this);
}
