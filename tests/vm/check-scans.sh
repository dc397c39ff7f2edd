#!/usr/bin/env bash
# Checks what the scans of scans.sh left in the VM's /out (brought back by run-scans.sh): exit
# status, standard output and the log lines that show the linux_dvb driver tuning vidtv and the
# program reading vidtv's tables. vidtv's one service (0x880, "Beethoven") is not playable (its
# only stream, PID 0x111, has stream type 0x06), so every scan prints no channel and succeeds.
# Usage: tests/vm/check-scans.sh RESULTS_DIR
# Ends with "vm-scans: N passed, N failed, N skipped"; exit status 1 when a check failed.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 RESULTS_DIR" >&2; exit 2; }
dir=$1
. "$(dirname "$0")/checks.sh"
skipped=0

# A scan's log lines without their "[pid] [uptime] [time] " head. (grep reads them all: with -q
# it would stop early and fail the pipeline.)
messages() { sed -E 's/^\[[0-9]+\] \[[0-9]+\] \[[^]]*\] //' "$dir/$1.log" 2>/dev/null; }
has_line() { messages "$1" | grep -Fx -- "$2" >/dev/null; }
has_match() { messages "$1" | grep -E -- "$2" >/dev/null; }
count_is() { [ "$(messages "$1" | grep -Fc -- "$2" || true)" = "$3" ]; }
progress_is() { [ "$(messages "$1" | grep -E '^Scan: [0-9]+%\.$' | tr '\n' ' ')" = "$2" ]; }
status_is() { [ "$(cat "$dir/$1.status" 2>/dev/null)" = "$2" ]; }
no_output() { [ -f "$dir/$1.out" ] && [ ! -s "$dir/$1.out" ]; }

fe="[linux_dvb] adapter0/frontend0:"
ends_without_channels() {  # NAME
  check "$1: exit status 0" status_is "$1" 0
  check "$1: no channel on standard output" no_output "$1"
  check "$1: the front end is vidtv's" has_line "$1" \
    "$fe Dummy demod for DVB-T/T2/C/S/S2, DVB API 5.11, delivery systems: DVBT DVBT2 DVBC_ANNEX_A DVBS DVBS2"
  check "$1: no channels found" has_line "$1" "Scanning finished. No channels have been found."
}
reads_vidtv_tables() {  # NAME: one acquisition on vidtv's multiplex
  check "$1: locks" has_line "$1" "$fe locked (status 0x1f)"
  check "$1: feeds dvr0 into the serial input" has_line "$1" "$fe feeding dvr0 into the serial input"
  check "$1: PAT lists program 0x880 with its PMT on PID 0x101" has_line "$1" "parse_pat_table() found {0x880, 0x101}"
  check "$1: PMT of 0x880 has stream type 0x06 on PID 0x111" has_line "$1" "dvb_si_parser_parse_pmt() found {0x111, 0x6}"
  check "$1: SDT names Beethoven of LinuxTV.org" has_match "$1" \
    "^dvb_si_parser_parse_sdt\(\) +2176 \(LinuxTV\.org\) Beethoven "
  # vidtv's NIT counts only the entries' heads in its transport stream loop length (6 bytes,
  # without the 5 of the service list that follows), so the program reads its network part alone.
  check "$1: NIT of network 65348" has_line "$1" "dvb_si_parser_parse_nit() ni(65348)"
  check "$1: NIT names network LinuxTV.org" has_line "$1" "Network name: LinuxTV.org"
  check "$1: EIT present/following of network 65348" has_line "$1" \
    "dvb_si_parser_parse_eit() END; table_id = 0x4e onid = 65348"
  check "$1: all tables found" has_match "$1" "^Finished \(all tables found\) in [0-9]+ ms$"
}
tuned_scan() {  # NAME TUNING_LINE
  ends_without_channels "$1"
  check "$1: tunes as expected" has_line "$1" "$fe $2"
  reads_vidtv_tables "$1"
  check "$1: transponder ids" has_line "$1" "dvb_ts_scanner_finish(): onid=65348, tsid=16513"
}

if [ ! -d "$dir" ]; then
  echo "check-scans: no results in $dir"
  echo "vm-scans: 0 passed, 1 failed, 0 skipped"
  exit 1
fi

tuned_scan dvbt_url "tuning DVBT at 474000000 Hz"
tuned_scan dvbt2_url "tuning DVBT2 at 474000000 Hz"
tuned_scan dvbc_url "tuning DVBC_ANNEX_A at 474000000 Hz"
tuned_scan dvbs_low_band "tuning DVBS at 11362000 kHz: low band, IF 1612000 kHz, 13 V, tone off"
tuned_scan dvbs2_high_band "tuning DVBS2 at 12000000 kHz: high band, IF 1400000 kHz, 18 V, tone on"

check "no_lock: exit status 0" status_is no_lock 0
check "no_lock: no channel on standard output" no_output no_lock
check "no_lock: tunes 482 MHz" has_line no_lock "$fe tuning DVBT at 482000000 Hz"
check "no_lock: no lock within the scanner's 10 s" has_line no_lock "dvb_ts_scanner_start(): Not locked after 10 s"
check "no_lock: the transponder is given up" has_line no_lock "scan_transponder(): Signal not locked on start()"
check "no_lock: no stream is fed" count_is no_lock "feeding dvr0" 0

others="(it receives DVBT DVBT2 DVBC_ANNEX_A DVBS DVBS2)"
check "atsc_region: 8VSB is tuned as ATSC, which vidtv does not receive" has_line atsc_region \
  "$fe cannot tune: the front end does not receive ATSC $others"
check "atsc_region: QAM256 is tuned as J.83B, which vidtv does not receive" has_line atsc_region \
  "$fe cannot tune: the front end does not receive DVBC_ANNEX_B $others"
check "atsc_region: exit status 0" status_is atsc_region 0
check "atsc_region: no channel on standard output" no_output atsc_region

ends_without_channels cable_range
check "cable_range: the generic walk in 8 MHz steps" has_line cable_range "scan_dvb_ts_tuner: start 466000..490000 step 8MHz"
check "cable_range: 466 MHz is empty" has_line cable_range "$fe no signal at 466000000 (status 0x00)"
check "cable_range: 474 MHz locks" has_line cable_range "TS locked dvb-c channel at 474000kHz, bw=8MHz Q=6"
check "cable_range: 482 MHz is empty" has_line cable_range "$fe no signal at 482000000 (status 0x00)"
check "cable_range: 490 MHz locks" has_line cable_range "TS locked dvb-c channel at 490000kHz, bw=8MHz Q=6"
check "cable_range: progress 0, 33, 66 and 100 %" progress_is cable_range "Scan: 0%. Scan: 33%. Scan: 66%. Scan: 100%. "
check "cable_range: one acquisition per locked transponder" count_is cable_range "Finished (all tables found)" 2
reads_vidtv_tables cable_range

check "cable_range_automatic_rate: exit status 0" status_is cable_range_automatic_rate 0
check "cable_range_automatic_rate: an automatic symbol rate is refused with the reason" has_line cable_range_automatic_rate \
  "$fe cannot tune: the symbol rate is automatic (0), which the Linux DVB API cannot tune; give one (6900 ksps is common on cable)"

ends_without_channels preset
check "preset: the generic walk in 6 MHz steps" has_line preset "scan_dvb_ts_tuner: start 473000..850000 step 6MHz"
check "preset: 479 MHz locks" has_line preset "TS locked dvb-t channel at 479000kHz, bw=6MHz Q=6"
check "preset: the 62 other steps are empty" count_is preset "no signal at" 62
reads_vidtv_tables preset

tuned_scan signal_info "tuning DVBT at 474000000 Hz"
figures="^ber= 0 snr= [1-9][0-9]* strength= -[1-9][0-9]*$"
check "signal_info: DTV_STAT figures logged (CNR in dB, strength in dBm)" has_match signal_info "$figures"
check "signal_info: the same figures in /tmp/signal_info.txt" grep -Eq -- "$figures" "$dir/signal_info.txt"

# The export program's scan of the DVB-T transponder: vidtv's one event in both formats.
event="Ludwig van Beethoven: Für Elise"
if [ -f "$dir/export_eit.skipped" ]; then
  skipped=$((skipped + 1))
  echo "skip export_eit: $(cat "$dir/export_eit.skipped") (its JSON and XMLTV of the scan must carry vidtv's EIT event)"
else
  check "export_eit: exit status 0" status_is export_eit 0
  check "export_eit: the scan locked and fed dvr0" has_line export_eit "$fe feeding dvr0 into the serial input"
  check "export_eit: XMLTV channel of service 2176 of ts 16513, network 65348" \
    grep -Fq '<channel id="65348-16513-2176.dvb">' "$dir/export_eit.xml"
  check "export_eit: XMLTV programme titled with vidtv's event" \
    grep -Fq "<title lang=\"eng\">$event</title>" "$dir/export_eit.xml"
  check "export_eit: JSON EPG of the service" grep -Eq '"id": *"65348-16513-2176\.dvb"' "$dir/export_eit.json"
  check "export_eit: JSON event titled with vidtv's event" grep -Eq "\"title\": *\"$event\"" "$dir/export_eit.json"
fi

echo "scan durations (ms):$(for f in "$dir"/*.ms; do printf ' %s %s' "$(basename "$f" .ms)" "$(cat "$f")"; done)"
echo "vm-scans: $passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]
