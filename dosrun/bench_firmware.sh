# The benches' firmware file, sourced by bench.sh and bench_8086.sh.
# write_bench_firmware FILE: 1,000 UF2 blocks of 256 bytes of payload each, for a protocol 4 card.
write_bench_firmware() {
  perl -e 'for $n (0 .. 999) {
    print pack("V8", 0x0A324655, 0x9E5D5157, 0, 0x00100000 + $n * 256, 256, $n, 1000, 0),
          chr($n & 255) x 256, "\0" x 220, pack("V", 0x0AB16F30) }' >"$1"
}
