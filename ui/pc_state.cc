/*
 * Turns a Pc_State value into its enumerator's name for log lines; any other integer gives
 * "UnKnown_State", so callers always get a printable string.
 */
#include "ui/pc_state.h"

const char* PcStateName(int state) {
  switch (state) {
    case Pc_State_Idle:
      return "Pc_State_Idle";
    case Pc_State_Init:
      return "Pc_State_Init";
    case Pc_State_Server_Accept_Projection:
      return "Pc_State_Server_Accept_Projection";
    case Pc_State_Server_Reject_Projection:
      return "Pc_State_Server_Reject_Projection";
    case Pc_State_Server_Stop_Projection:
      return "Pc_State_Server_Stop_Projection";
    case Pc_State_Server_Busy:
      return "Pc_State_Server_Busy";
    default:
      return "UnKnown_State";
  }
}
