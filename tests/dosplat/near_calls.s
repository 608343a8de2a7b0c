# The cases of the near calls of the 386 build, each function called once from the last one:
# near where it takes no stack argument and is only called directly, as it stands otherwise.
	.code16gcc
	.text
#APP
	.section .text.entry, "ax", @progbits
entry:
	call	_Z8from_asmv
	ret
.previous
#NO_APP
	.type	_Z4leafv, @function
_Z4leafv:
	movl	$1, %eax
	ret
	.size	_Z4leafv, .-_Z4leafv
	.type	_Z8from_asmv, @function
_Z8from_asmv:
	ret
	.size	_Z8from_asmv, .-_Z8from_asmv
	.type	_Z4popsPKchhh, @function
_Z4popsPKchhh:
	ret	$4
	.size	_Z4popsPKchhh, .-_Z4popsPKchhh
	.type	_Z5takenv, @function
_Z5takenv:
	ret
	.size	_Z5takenv, .-_Z5takenv
	.type	_Z6printfPKcz, @function
_Z6printfPKcz:
	ret
	.size	_Z6printfPKcz, .-_Z6printfPKcz
	.type	c_entry, @function
c_entry:
	ret
	.size	c_entry, .-c_entry
	.type	_Z5chainv, @function
_Z5chainv:
	jmp	_Z4leafv
	.size	_Z5chainv, .-_Z5chainv
	.type	_Z8to_takenv, @function
_Z8to_takenv:
	jmp	_Z5takenv
	.size	_Z8to_takenv, .-_Z8to_takenv
	.type	_Z7to_nearv, @function
_Z7to_nearv:
	jmp	_Z8to_takenv
	.size	_Z7to_nearv, .-_Z7to_nearv
	.type	_Z4condv, @function
_Z4condv:
	testl	%eax, %eax
	jne	_Z5takenv
	ret
	.size	_Z4condv, .-_Z4condv
	.type	_Z7to_leafv, @function
_Z7to_leafv:
	testl	%eax, %eax
	jne	_Z4leafv
	ret
	.size	_Z7to_leafv, .-_Z7to_leafv
	.type	_Z5splitv, @function
_Z5splitv:
	testl	%eax, %eax
	jne	.L9
	ret
	.size	_Z5splitv, .-_Z5splitv
	.type	_Z5splitv.cold, @function
_Z5splitv.cold:
.L9:
	ret
	.size	_Z5splitv.cold, .-_Z5splitv.cold
	.type	_Z7no_exitv, @function
_Z7no_exitv:
	hlt
	.size	_Z7no_exitv, .-_Z7no_exitv
	.type	_Z8pointerPFvvE, @function
_Z8pointerPFvvE:
	jmp	*%eax
	.size	_Z8pointerPFvvE, .-_Z8pointerPFvvE
	.type	_Z3asmv, @function
_Z3asmv:
#APP
	ret
#NO_APP
	ret
	.size	_Z3asmv, .-_Z3asmv
	.type	_Z6callerv, @function
_Z6callerv:
	call	_Z4leafv
	call	_Z8from_asmv
	call	_Z4popsPKchhh
	call	_Z5takenv
	call	_Z6printfPKcz
	call	c_entry
	call	_Z5chainv
	call	_Z7to_nearv
	call	_Z4condv
	call	_Z7to_leafv
	call	_Z5splitv
	call	_Z7no_exitv
	call	_Z8pointerPFvvE
	call	_Z3asmv
	call	*(%ebx)
	ret
	.size	_Z6callerv, .-_Z6callerv
	.section	.rodata
	.long	_Z5takenv
