;; Refused: a frame of a size only the run knows. 64 bytes are taken on every turn of a loop
;; and given back once after it, as an alloca in a loop does.
(module
  (memory 1)
  (global $sp (mut i32) (i32.const 4096))
  (export "dos_start" (func $dos_start))
  (func $dos_start (result i32)
    (local $saved i32) (local $turns i32) (local $p i32)
    (local.set $saved (global.get $sp))
    (loop $again
      (global.set $sp (local.tee $p (i32.sub (global.get $sp) (i32.const 64))))
      (i32.store8 (local.get $p) (i32.const 1))
      (br_if $again (i32.lt_u (local.tee $turns (i32.add (local.get $turns) (i32.const 1))) (i32.const 10))))
    (global.set $sp (local.get $saved))
    (i32.const 0)))
