"""A debugger client for the agent's tests."""
from . import protocol
from .client import HANG, Connection, ReplyError
from .wire import (Null, Packet, ParentVType, Prim, Reader, Ref, TypeValue, Void, VType, WireError,
                   Writer, decode_composite, decode_value, encode_composite, encode_value,
                   pack_command, pack_reply, split_packets, value_bytes, value_from_bytes)
