; sort.asm - bubble sort of a byte table, 8080 mnemonics
	org	100h
start:	lxi	h,table
	mvi	b,count-1
outer:	push	b
	lxi	h,table
inner:	mov	a,m
	inx	h
	cmp	m
	jc	noswap
	mov	d,m
	mov	m,a
	dcx	h
	mov	m,d
	inx	h
noswap:	dcr	b
	jnz	inner
	pop	b
	dcr	b
	jnz	outer
	ret
table:	db	9,3,7,1,8,2,6,4,5
count	equ	$-table
	end	start
