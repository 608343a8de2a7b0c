// The reference run of an oracle program: the same WebAssembly module the code generator
// translates, in node, with the imports those programs use. Prints what the program writes and
// exits with its exit status.
// Usage: node reference.cjs MODULE.wasm
'use strict';
const fs = require('fs');
const wasm = new WebAssembly.Module(fs.readFileSync(process.argv[2]));
let memory = null;
const bytes = () => new Uint8Array(memory.buffer);
const words = (at) => new DataView(memory.buffer, at, 14);
const out = [];
const i86 = {
  // The DOS call: only AH=40h, a write to a handle.
  int21(regs) {
    const r = words(regs);
    const ax = r.getUint16(0, true), cx = r.getUint16(4, true), dx = r.getUint16(6, true);
    if (ax >> 8 !== 0x40) throw new Error(`INT 21h AH=${(ax >> 8).toString(16)} is not provided`);
    out.push(Buffer.from(bytes().slice(dx, dx + cx)));
    r.setUint16(0, cx, true);
    r.setUint8(12, 0);
  },
  copy(dst, src, count) { bytes().copyWithin(dst, src, src + count); },
  copy_back(dstLast, srcLast, count) { bytes().copyWithin(dstLast - count + 1, srcLast - count + 1, srcLast + 1); },
  fill(dst, value, count) { bytes().fill(value & 0xFF, dst, dst + count); },
};
const instance = new WebAssembly.Instance(wasm, { i86 });
memory = instance.exports.memory;
const status = instance.exports.dos_start();
process.stdout.write(Buffer.concat(out));
process.exitCode = status & 0xFF;
