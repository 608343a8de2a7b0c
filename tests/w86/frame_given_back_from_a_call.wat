;; Refused: a frame of a size only the run knows. It is given back from the result of a call
;; that gives back its argument on one way out only.
(module
  (memory 1)
  (global $sp (mut i32) (i32.const 4096))
  (export "dos_start" (func $dos_start))
  (func $pick (param $p i32) (result i32)
    (if (i32.load (i32.const 16)) (then (return (i32.load (i32.const 20)))))
    (local.get $p))
  (func $dos_start (result i32)
    (global.set $sp (i32.add (call $pick (i32.sub (global.get $sp) (i32.const 32))) (i32.const 32)))
    (i32.const 0)))
