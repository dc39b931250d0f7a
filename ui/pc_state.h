// The main window's projection state, written by the interface thread and by the session's
// callbacks on the network thread.
#pragma once

enum PcState {
  Pc_State_Idle = 0,                       // nothing running; a start is allowed
  Pc_State_Init = 1,                       // a start waits for the box
  Pc_State_Server_Accept_Projection = 2,   // the box accepted; projection running
  Pc_State_Server_Reject_Projection = 3,   // the box refused
  Pc_State_Server_Stop_Projection = 4,     // the box asked to stop
  Pc_State_Server_Busy = 5,                // the box projects another PC
};

// The state's name in log lines; "UnKnown_State" for any other value.
const char* PcStateName(int state);
