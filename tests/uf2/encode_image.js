// Writes a UF2 image encoded by the npm package uf2 (installed by scripts/setup.sh into
// node_modules beside this script), for the test that programs a file made by others.
//
//   node encode_image.js OUT PAYLOAD_BYTES FLASH_ADDRESS
//
// The payload is PAYLOAD_BYTES of made-up firmware in blocks of 256 bytes (the last one
// shorter). Exits with 3 when the package is not installed.
'use strict';
const fs = require('fs');

let uf2;
try {
  uf2 = require('uf2');
} catch (e) {
  console.error('the npm package uf2 is not installed (scripts/setup.sh installs it)');
  process.exit(3);
}

const [out, payloadText, addressText] = process.argv.slice(2);
const payloadBytes = Number(payloadText);
const address = Number(addressText);
const chunk = 256;
const total = Math.ceil(payloadBytes / chunk);
const image = new Uint8Array(total * uf2.blockSize);
for (let n = 0; n < total; n++) {
  const size = Math.min(chunk, payloadBytes - n * chunk);
  const payload = new Uint8Array(size);
  for (let i = 0; i < size; i++) payload[i] = (n * 31 + i * 7 + 3) & 0xff;
  uf2.encodeBlock({
    flags: 0,
    flashAddress: address + n * chunk,
    payload,
    blockNumber: n,
    totalBlocks: total,
    boardFamily: 0,
  }, image, n * uf2.blockSize);
}
fs.writeFileSync(out, image);
