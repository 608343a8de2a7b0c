;; A C++ frame of 160 bytes whose address is copied to a second local, which gives it back (as
;; wasm-opt's local coalescing leaves it): the stack bound follows the copy.
(module
  (memory 1)
  (global $sp (mut i32) (i32.const 4096))
  (export "dos_start" (func $dos_start))
  (func $leaf (param $p i32) (result i32) (i32.store8 (local.get $p) (i32.const 40)) (i32.const 2))
  (func $dos_start (result i32)
    (local $frame i32) (local $copy i32)
    (global.set $sp (local.tee $frame (i32.sub (global.get $sp) (i32.const 160))))
    (local.set $copy (local.get $frame))
    (local.set $frame (call $leaf (local.get $copy)))
    (local.set $frame (i32.add (local.get $frame) (i32.load8_u (local.get $copy))))
    (global.set $sp (i32.add (local.get $copy) (i32.const 160)))
    (local.get $frame)))
