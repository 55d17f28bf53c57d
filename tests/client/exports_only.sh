#!/bin/sh
# The client library's dynamic symbol table defines exactly the 24 mx_* exports.
set -eu
expected="mx_create mx_destory mx_device_search mx_file_search mx_msg_callback mx_rtv_closeauddio
mx_rtv_openaudio mx_rtv_pause mx_rtv_play mx_rtv_ptzControl mx_rtv_resume mx_rtv_snaphost mx_rtv_stop
mx_rtv_yuvcallback mx_setpath mx_vod_closeauddio mx_vod_openaudio mx_vod_pause mx_vod_play mx_vod_resume
mx_vod_setposition mx_vod_setspeed mx_vod_snaphost mx_vod_stop"
want=$(printf '%s\n' $expected | sort)
have=$(nm -D --defined-only "$1" | awk '{print $3}' | sort)
if [ "$want" != "$have" ]; then
  echo "defined dynamic symbols differ from the 24 exports:" >&2
  printf '%s\n' "$have" >&2
  exit 1
fi
soname=$(objdump -p "$1" | awk '/SONAME/ {print $2}')
[ "$soname" = "libmx_video.so.1" ] || { echo "SONAME is '$soname'" >&2; exit 1; }
