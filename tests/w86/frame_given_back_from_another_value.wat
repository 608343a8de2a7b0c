;; Refused: a frame of a size only the run knows. The local the frame is given back from holds
;; another value on one of the paths to the restore.
(module
  (memory 1)
  (global $sp (mut i32) (i32.const 4096))
  (export "dos_start" (func $dos_start))
  (func $dos_start (result i32)
    (local $frame i32)
    (global.set $sp (local.tee $frame (i32.sub (global.get $sp) (i32.const 32))))
    (if (i32.load (i32.const 16))
      (then (local.set $frame (i32.add (i32.load (i32.const 20)) (i32.const 4)))))
    (global.set $sp (i32.add (local.get $frame) (i32.const 32)))
    (i32.const 0)))
